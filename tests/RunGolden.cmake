# Runs the driver in one golden case directory and compares what it prints
# with the expected files there, byte for byte.
#   args             the driver's arguments in shell syntax, run in the case directory
#   stdin            standard input (optional; empty otherwise)
#   expected.out     standard output
#   expected.err     standard error (optional; empty when absent, unless
#   expected.err-end standard error must end with this text)
#   expected.status  exit status (optional; 0 when absent)
# With -DRUN_DIR=dir the driver runs in dir instead, where the build wrote the
# case's table from its rules; the case's other input files are copied there.
# Usage: cmake -DDRIVER=... -DCASE=dir [-DRUN_DIR=dir] -P RunGolden.cmake

file(READ "${CASE}/args" args)
string(STRIP "${args}" args)

set(input /dev/null)
if(EXISTS "${CASE}/stdin")
  set(input "${CASE}/stdin")
endif()

set(workdir "${CASE}")
if(DEFINED RUN_DIR)
  file(GLOB inputs "${CASE}/*")
  foreach(f IN LISTS inputs)
    get_filename_component(leaf "${f}" NAME)
    if(NOT IS_DIRECTORY "${f}" AND NOT leaf MATCHES "(\\.ltbl|\\.rules)$|^expected\\.|^args$")
      file(COPY "${f}" DESTINATION "${RUN_DIR}")
    endif()
  endforeach()
  set(workdir "${RUN_DIR}")
endif()

execute_process(COMMAND sh -c "exec '${DRIVER}' ${args}"
  WORKING_DIRECTORY "${workdir}"
  INPUT_FILE "${input}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)

set(failed FALSE)
file(READ "${CASE}/expected.out" want_out)
if(NOT out STREQUAL want_out)
  message(SEND_ERROR "standard output differs.\n--- expected\n${want_out}\n--- actual\n${out}")
endif()

if(EXISTS "${CASE}/expected.err-end")
  file(READ "${CASE}/expected.err-end" want_end)
  string(LENGTH "${want_end}" n)
  string(LENGTH "${err}" m)
  set(tail "")
  if(m GREATER_EQUAL n)
    math(EXPR from "${m} - ${n}")
    string(SUBSTRING "${err}" ${from} ${n} tail)
  endif()
  if(NOT tail STREQUAL want_end)
    message(SEND_ERROR "standard error does not end as expected.\n--- expected end\n${want_end}\n--- actual\n${err}")
  endif()
else()
  set(want_err "")
  if(EXISTS "${CASE}/expected.err")
    file(READ "${CASE}/expected.err" want_err)
  endif()
  if(NOT err STREQUAL want_err)
    message(SEND_ERROR "standard error differs.\n--- expected\n${want_err}\n--- actual\n${err}")
  endif()
endif()

set(want_status 0)
if(EXISTS "${CASE}/expected.status")
  file(READ "${CASE}/expected.status" want_status)
  string(STRIP "${want_status}" want_status)
endif()
if(NOT status STREQUAL want_status)
  message(SEND_ERROR "exit status ${status}, expected ${want_status}")
endif()
