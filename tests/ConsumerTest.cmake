# Builds and runs the program in find-package/ as an outside project would,
# in one of four ways (MODE):
#   find_package      install this build tree, find the package with CMake
#   shared            build the sources again with shared libraries, install,
#                     drop that build tree, then as find_package
#   pkg_config        install this build tree, compile with the flags of
#                     `pkg-config --cflags --libs quor-scanner quor-i18n`,
#                     and a program of the table compiler's (compile.cpp,
#                     printing "Name=demo") with those of
#                     `pkg-config --cflags --static --libs quor-tablegen`:
#                     a static link of the archives in a static build
#   add_subdirectory  build the sources as part of the project in
#                     add-subdirectory/, nothing installed
# The installing modes also run the installed QuorScannerTest from the install
# tree over the calculator example. The program must print "Id:abc:6 VERSION".
# Usage: cmake -DMODE=... -DSOURCE=<source dir> -DBUILD=<build dir> -DWORK=<scratch dir>
#   -DCXX=<compiler> -DCXX_FLAGS=... -DGENERATOR=... -DBUILD_TYPE=... -DVERSION=x.y.z
#   -DSHARED=ON|OFF -DLIBDIR=lib -DBINDIR=bin -P ConsumerTest.cmake

cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")
set(consumer "${SOURCE}/tests/find-package")
set(expected "Id:abc:6 ${VERSION}\n")
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(jobs GREATER 4)
  set(jobs 4)  # ctest runs other tests beside this one
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

# Runs a command in WORK; fails the test with its output when it fails.
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# Configures and builds the CMake project in dir into WORK/name.
function(build_project name dir)
  run("configuring ${name}" "${CMAKE_COMMAND}" -S "${dir}" -B "${WORK}/${name}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" ${ARGN})
  run("building ${name}" "${CMAKE_COMMAND}" --build "${WORK}/${name}" --parallel ${jobs})
endfunction()

# Runs program (with the environment settings before it) and compares what
# it prints.
function(expect_output what want)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH ${ARGN}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc OR NOT out STREQUAL want)
    message(FATAL_ERROR "${what} printed '${out}' (stderr '${err}') with status ${rc};\n"
      "expected '${want}' with status 0")
  endif()
endfunction()

function(check_install_tree)
  set(files include/quor/QuorScanner.h include/quor/QuorI18NLit.h include/quor/QuorVersion.h
    include/quor/QuorTableGen.h ${BINDIR}/QuorScannerTest ${LIBDIR}/pkgconfig/quor-scanner.pc
    ${LIBDIR}/pkgconfig/quor-i18n.pc ${LIBDIR}/pkgconfig/quor-tablegen.pc
    ${LIBDIR}/cmake/QuorScanner/QuorScannerConfigVersion.cmake)
  if(SHARED)
    foreach(lib QuorScanner QuorI18NLit)
      # The SONAME link and the versioned file.
      list(APPEND files ${LIBDIR}/lib${lib}.so.${major} ${LIBDIR}/lib${lib}.so.${VERSION})
    endforeach()
  endif()
  foreach(f IN LISTS files)
    if(NOT EXISTS "${prefix}/${f}")
      message(FATAL_ERROR "install lacks ${f}")
    endif()
  endforeach()
  # The installed driver, started from the install tree, finds its libraries
  # by its relative run path alone.
  set(calc "${SOURCE}/examples/calc")
  file(READ "${calc}/expected.out" want)
  expect_output("installed QuorScannerTest" "${want}" "${prefix}/${BINDIR}/QuorScannerTest"
    -l "${calc}/calc.ltbl" -f "${calc}/sample.calc")
endfunction()

function(install_build_tree)
  run("install" "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}")
endfunction()

function(use_with_find_package)
  check_install_tree()
  build_project(find-package "${consumer}" "-DCMAKE_PREFIX_PATH=${prefix}")
  expect_output("find-package app" "${expected}" "${WORK}/find-package/app")
endfunction()

if(MODE STREQUAL "find_package")
  install_build_tree()
  use_with_find_package()
elseif(MODE STREQUAL "shared")
  set(SHARED ON)
  build_project(lib "${SOURCE}" -DBUILD_SHARED_LIBS=ON -DQUOR_BUILD_TESTS=OFF
    "-DCMAKE_INSTALL_LIBDIR=${LIBDIR}" "-DCMAKE_INSTALL_BINDIR=${BINDIR}")
  run("install" "${CMAKE_COMMAND}" --install "${WORK}/lib" --prefix "${prefix}")
  file(REMOVE_RECURSE "${WORK}/lib")  # nothing may lead back to the build tree
  use_with_find_package()
elseif(MODE STREQUAL "pkg_config")
  find_program(pkg_config pkg-config)
  if(NOT pkg_config)
    message("pkg-config not found: test skipped")
    return()
  endif()
  install_build_tree()
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND "${pkg_config}" --modversion quor-scanner quor-i18n quor-tablegen
    RESULT_VARIABLE rc OUTPUT_VARIABLE versions ERROR_VARIABLE versions)
  if(rc OR NOT versions STREQUAL "${VERSION}\n${VERSION}\n${VERSION}\n")
    message(FATAL_ERROR "pkg-config --modversion answered '${versions}' (${rc})")
  endif()
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  # Compiles source into WORK/program with the flags pkg-config gives for
  # the options after program, runs it and compares what it prints.
  function(build_with_pkg_config source program want)
    string(JOIN " " options ${ARGN})
    execute_process(COMMAND "${pkg_config}" --cflags ${ARGN}
      RESULT_VARIABLE rc OUTPUT_VARIABLE flags ERROR_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc)
      message(FATAL_ERROR "pkg-config --cflags ${options} failed (${rc}): ${flags}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run("compiling ${program} with pkg-config --cflags ${options}" "${CXX}" ${cxx_flags}
      -std=c++17 "${source}" ${flags} -o "${WORK}/${program}")
    expect_output("pkg-config ${program}" "${want}"
      "LD_LIBRARY_PATH=${prefix}/${LIBDIR}" "${WORK}/${program}")
  endfunction()
  build_with_pkg_config("${consumer}/main.cpp" app "${expected}"
    --libs quor-scanner quor-i18n)
  build_with_pkg_config("${consumer}/compile.cpp" compile "Name=demo\n"
    --static --libs quor-tablegen)
elseif(MODE STREQUAL "add_subdirectory")
  build_project(add-subdirectory "${SOURCE}/tests/add-subdirectory" "-DQUOR_SOURCE=${SOURCE}")
  expect_output("add_subdirectory app" "${expected}" "${WORK}/add-subdirectory/app")
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
