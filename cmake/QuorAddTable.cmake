# quor_add_table(TARGET name RULES file [OUTPUT file] [HEADER file [EMBED] [NAMESPACE ns]]
#                [WIDE])
#
# Compiles a rules file at build time with QuorTableGen, again whenever the
# rules change: into the table OUTPUT, the C++ header HEADER (the token
# numbers and checkTokens(), see the table compiler's README) or both. RULES
# is relative to the current source folder, OUTPUT and HEADER to the current
# binary folder. EMBED also compiles the table into the program: the source
# beside HEADER (its name with .cpp for its extension) defines kTable,
# which HEADER declares. NAMESPACE puts the header and source in the C++
# namespace ns instead of the language's, so that two tables of one language
# can be linked into one program.
#
# TARGET names an existing target (an executable that loads the table, say)
# or a new one. An existing target comes to depend on the files (through a
# helper target named after TARGET and the first file's path in the build
# tree, so tables of one name in two folders, or json.v1.ltbl beside
# json.v2.ltbl, each get their own), gets the folder of HEADER on its include
# path, and with EMBED compiles the source.
# A new target with EMBED is a static library of the embedded table: linking
# it brings quor::QuorScanner and the folder of HEADER. Any other new target
# builds the files with every build. WIDE makes '.' and negated classes cover
# codes up to 0x10FFFF, for wide streams. A rules file with an error fails
# the build with the compiler's file:line:column messages and writes none of
# the files: the files of the last good rules stay as they were, and the
# next build compiles the rules again.

function(quor_add_table)
  cmake_parse_arguments(arg "WIDE;EMBED" "TARGET;RULES;OUTPUT;HEADER;NAMESPACE" "" ${ARGN})
  foreach(required TARGET RULES)
    if(NOT arg_${required})
      message(FATAL_ERROR "quor_add_table: ${required} is missing")
    endif()
  endforeach()
  if(NOT arg_OUTPUT AND NOT arg_HEADER)
    message(FATAL_ERROR "quor_add_table: give OUTPUT, HEADER or both")
  endif()
  if(arg_EMBED AND NOT arg_HEADER)
    message(FATAL_ERROR "quor_add_table: EMBED needs HEADER, which declares the embedded table")
  endif()
  if(arg_NAMESPACE AND NOT arg_HEADER)
    message(FATAL_ERROR "quor_add_table: NAMESPACE needs HEADER, which opens the namespace")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quor_add_table: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET quor::QuorTableGenTool)
    message(FATAL_ERROR "quor_add_table: the QuorTableGen program (quor::QuorTableGenTool) is not known; find_package(QuorScanner) first")
  endif()
  get_filename_component(rules "${arg_RULES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(options)
  set(outputs)
  if(arg_WIDE)
    list(APPEND options --wide)
  endif()
  if(arg_OUTPUT)
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND options -o "${output}")
    list(APPEND outputs "${output}")
  endif()
  set(source)
  if(arg_HEADER)
    get_filename_component(header "${arg_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    get_filename_component(header_dir "${header}" DIRECTORY)
    list(APPEND options --header "${header}")
    list(APPEND outputs "${header}")
    if(arg_EMBED)
      get_filename_component(stem "${header}" NAME_WLE)
      set(source "${header_dir}/${stem}.cpp")
      list(APPEND options --cpp "${source}")
      list(APPEND outputs "${source}")
    endif()
    if(arg_NAMESPACE)
      list(APPEND options --namespace "${arg_NAMESPACE}")
    endif()
  endif()
  set(dirs)
  foreach(file IN LISTS outputs)
    get_filename_component(dir "${file}" DIRECTORY)
    list(APPEND dirs "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(GET outputs 0 first)
  set(shown ${arg_OUTPUT} ${arg_HEADER})
  list(GET shown 0 shown)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dirs}
    COMMAND quor::QuorTableGenTool "${rules}" ${options}
    DEPENDS "${rules}" quor::QuorTableGenTool
    COMMENT "Compiling scanner table ${shown}"
    VERBATIM)
  if(TARGET ${arg_TARGET})
    # Unique and still readable: the path made an identifier (which may
    # merge two names, json.v2 and json-v2), numbered where it does.
    file(RELATIVE_PATH helper "${CMAKE_BINARY_DIR}" "${first}")
    string(MAKE_C_IDENTIFIER "${arg_TARGET}_${helper}" helper)
    set(base ${helper})
    set(n 2)
    while(TARGET ${helper})
      set(helper ${base}_${n})
      math(EXPR n "${n} + 1")
    endwhile()
    add_custom_target(${helper} DEPENDS ${outputs})
    add_dependencies(${arg_TARGET} ${helper})
    if(arg_HEADER)
      target_include_directories(${arg_TARGET} PRIVATE "${header_dir}")
    endif()
    if(source)
      target_sources(${arg_TARGET} PRIVATE "${source}")
    endif()
  elseif(source)
    add_library(${arg_TARGET} STATIC ${outputs})
    target_include_directories(${arg_TARGET} PUBLIC "${header_dir}")
    target_link_libraries(${arg_TARGET} PUBLIC quor::QuorScanner)
    target_compile_features(${arg_TARGET} PUBLIC cxx_std_17)
  else()
    add_custom_target(${arg_TARGET} ALL DEPENDS ${outputs})
  endif()
endfunction()
