# ---- The Python package quor (python/): a pybind11 module over the
# runtime and the table compiler, and the pure-Python rest of the package.
# On by default when an interpreter with its development files and pybind11
# are found. Debian's /usr/bin/python3 (whose packages hold pybind11, pytest
# and Dask) is taken before the first python3 on PATH; -DPython3_EXECUTABLE=
# chooses another.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
set(quor_python_default OFF)
if(QUOR_BUILD_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "A sanitizer build: the Python package is not built (QUOR_BUILD_PYTHON)")
else()
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(quor_python_default ON)
  else()
    message(STATUS "Python 3 with its headers or pybind11 not found: the Python package is not "
                   "built (QUOR_BUILD_PYTHON; Debian: python3-dev pybind11-dev)")
  endif()
endif()
option(QUOR_BUILD_PYTHON "Build the Python package quor (needs Python 3 and pybind11)"
  ${quor_python_default})
if(QUOR_BUILD_PYTHON)
  add_subdirectory(python)
endif()
