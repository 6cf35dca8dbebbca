# ---- The Python package quor (python/): a pybind11 module over the
# runtime and the table compiler, and the pure-Python rest of the package.
# On by default when an interpreter with its development files and pybind11
# are found, but in sanitizer and fuzz builds (whose libraries an
# interpreter without the sanitizers' runtime cannot load). Debian's
# /usr/bin/python3 (whose packages hold pybind11, pytest and Dask) is taken
# before the first python3 on PATH; -DPython3_EXECUTABLE= chooses another.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
endif()
set(quor_python_default OFF)
if(NOT (Python3_FOUND AND pybind11_FOUND))
  message(STATUS "Python 3 with its headers or pybind11 not found: the Python package is not "
                 "built (QUOR_BUILD_PYTHON; Debian: python3-dev pybind11-dev)")
elseif(QUOR_BUILD_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "A sanitizer build: the Python package is not built (QUOR_BUILD_PYTHON)")
else()
  set(quor_python_default ON)
endif()
option(QUOR_BUILD_PYTHON "Build the Python package quor (needs Python 3 and pybind11)"
  ${quor_python_default})
if(QUOR_BUILD_PYTHON)
  if(NOT (Python3_FOUND AND pybind11_FOUND))
    message(FATAL_ERROR "QUOR_BUILD_PYTHON needs Python 3 with its headers and pybind11")
  endif()
  add_subdirectory(python)
endif()
