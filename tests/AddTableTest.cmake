# Installs this build tree, then builds the outside project in add-table/,
# whose table, header and embedded table quor_add_table compiles from its
# rules, with tables of one name in two folders and versioned ones beside
# them: once from good rules (the program must check and scan with them),
# once from rules with an error (the build must fail with the compiler's
# message and leave none of the files), and once from good rules that then
# get an error and are mended (the last good files stay, each build
# compiles again, and the mended rules build).
# Usage: cmake -DSOURCE=<tests dir> -DBUILD=<build dir> -DWORK=<scratch dir>
#   -DGENERATOR=... -DCXX=... -DCXX_FLAGS=... -P AddTableTest.cmake

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()

function(configure_and_build name rules)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/add-table" -B "${WORK}/${name}"
    -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DRULES=${SOURCE}/add-table/${rules}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "configuring ${name} failed:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/${name}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(build_rc ${rc} PARENT_SCOPE)
  set(build_out "${out}" PARENT_SCOPE)
endfunction()

configure_and_build(good words.rules)
if(build_rc)
  message(FATAL_ERROR "build failed:\n${build_out}")
endif()
execute_process(COMMAND "${WORK}/good/app" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out STREQUAL "Word:hello Number:42 Word:world \n")
  message(FATAL_ERROR "app printed '${out}' with status ${rc}")
endif()
# The same-named and the versioned tables, all compiled from words.rules.
file(READ "${WORK}/good/words.ltbl" want)
foreach(table one/lexer.ltbl two/lexer.ltbl json.v1.ltbl json.v2.ltbl json-v2.ltbl)
  set(got)
  if(EXISTS "${WORK}/good/${table}")
    file(READ "${WORK}/good/${table}" got)
  endif()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the build did not make ${table} from words.rules")
  endif()
endforeach()
foreach(source versions/words.v1.cpp versions/words.v2.cpp)
  if(NOT EXISTS "${WORK}/good/${source}")
    message(FATAL_ERROR "the build did not make the embedded table ${source}")
  endif()
endforeach()

configure_and_build(bad bad.rules)
if(NOT build_rc)
  message(FATAL_ERROR "a rules file with an error built")
endif()
if(NOT build_out MATCHES "bad.rules:1:6: error: expected '\\]' to close the class opened here")
  message(FATAL_ERROR "the build did not show the compiler's message:\n${build_out}")
endif()
file(GLOB left "${WORK}/bad/words.ltbl*" "${WORK}/bad/gen/words*")
if(left)
  message(FATAL_ERROR "a failed compile left ${left}")
endif()

# An error in rules that built before: the build fails and keeps the last
# good files as they were; the next build compiles the rules again (they are
# still newer than the files) and fails again; mended, they build.
file(READ "${SOURCE}/add-table/words.rules" good_rules)
file(READ "${SOURCE}/add-table/bad.rules" bad_rules)
set(again_rules "${WORK}/again.rules")
file(WRITE "${again_rules}" "${good_rules}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}/add-table" -B "${WORK}/again"
  -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DRULES=${again_rules}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "configuring again failed:\n${out}")
endif()
function(build_again)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/again"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(build_rc ${rc} PARENT_SCOPE)
  set(build_out "${out}" PARENT_SCOPE)
endfunction()
build_again()
if(build_rc)
  message(FATAL_ERROR "the build from good rules failed:\n${build_out}")
endif()
set(kept words.ltbl gen/words.h gen/words.cpp)
foreach(file IN LISTS kept)
  file(READ "${WORK}/again/${file}" before_${file})
endforeach()
# A second later, so that the rules are newer than the files on any clock.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
file(WRITE "${again_rules}" "${bad_rules}")
foreach(round 1 2)
  build_again()
  if(NOT build_rc)
    message(FATAL_ERROR "rules with an error built (build ${round})")
  endif()
  if(NOT build_out MATCHES "again.rules:1:6: error: expected '\\]' to close the class opened here")
    message(FATAL_ERROR "build ${round} did not compile the rules again:\n${build_out}")
  endif()
  foreach(file IN LISTS kept)
    if(NOT EXISTS "${WORK}/again/${file}")
      message(FATAL_ERROR "the failed build ${round} removed ${file}")
    endif()
    file(READ "${WORK}/again/${file}" now)
    if(NOT now STREQUAL before_${file})
      message(FATAL_ERROR "the failed build ${round} changed ${file}")
    endif()
  endforeach()
endforeach()
file(WRITE "${again_rules}" "${good_rules}")
build_again()
if(build_rc)
  message(FATAL_ERROR "the mended rules did not build:\n${build_out}")
endif()
execute_process(COMMAND "${WORK}/again/app" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out STREQUAL "Word:hello Number:42 Word:world \n")
  message(FATAL_ERROR "app from the mended rules printed '${out}' with status ${rc}")
endif()
