# Lints one manual page and fails on any message at warning level or above:
# with mandoc when there is one (CI installs it), with groff otherwise.
# Usage: cmake -DPAGE=file [-DMANDOC=path] [-DGROFF=path] -P LintManPage.cmake

if(MANDOC)
  # Warnings and up: a page that mentions one not installed yet (QuorScan(1)
  # before the install) is only a style note.
  set(lint ${MANDOC} -T lint -W warning ${PAGE})
elseif(GROFF)
  set(lint ${GROFF} -ww -z -man ${PAGE})
else()
  message(FATAL_ERROR "no man page linter: install mandoc (apt-get install mandoc)")
endif()
execute_process(COMMAND ${lint} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "${PAGE} does not lint clean (status ${status}):\n${out}${err}")
endif()
