# quor_add_table(TARGET name RULES file OUTPUT file [WIDE])
#
# Compiles a rules file into a scanner table at build time with QuorTableGen,
# again whenever the rules change. RULES is relative to the current source
# folder, OUTPUT to the current binary folder. TARGET names a target that
# builds the table with every build; when a target of that name exists
# already (an executable that loads the table, say), it is made to depend on
# the table instead. WIDE makes '.' and negated classes cover codes up to
# 0x10FFFF, for wide streams. A rules file with an error fails the build with
# the compiler's file:line:column messages and leaves no table behind.

function(quor_add_table)
  cmake_parse_arguments(arg "WIDE" "TARGET;RULES;OUTPUT" "" ${ARGN})
  foreach(required TARGET RULES OUTPUT)
    if(NOT arg_${required})
      message(FATAL_ERROR "quor_add_table: ${required} is missing")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quor_add_table: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET quor::QuorTableGenTool)
    message(FATAL_ERROR "quor_add_table: the QuorTableGen program (quor::QuorTableGenTool) is not known; find_package(QuorScanner) first")
  endif()
  get_filename_component(rules "${arg_RULES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(dir "${output}" DIRECTORY)
  set(wide)
  if(arg_WIDE)
    set(wide --wide)
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND quor::QuorTableGenTool ${wide} "${rules}" -o "${output}"
    DEPENDS "${rules}" quor::QuorTableGenTool
    COMMENT "Compiling scanner table ${arg_OUTPUT}"
    VERBATIM)
  if(TARGET ${arg_TARGET})
    get_filename_component(leaf "${output}" NAME_WE)
    set(helper ${arg_TARGET}_${leaf}_table)
    add_custom_target(${helper} DEPENDS "${output}")
    add_dependencies(${arg_TARGET} ${helper})
  else()
    add_custom_target(${arg_TARGET} ALL DEPENDS "${output}")
  endif()
endfunction()
