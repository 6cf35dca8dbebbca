"""Builds quor._quor through the project's CMake (the folder above this
one) for the interpreter that runs the build, then lets setuptools install
it with the package's Python files. CMAKE (default "cmake") and
CMAKE_BUILD_PARALLEL_LEVEL (default 4) steer the build."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        cmake = os.environ.get("CMAKE", "cmake")
        subprocess.check_call([
            cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DQUOR_BUILD_TESTS=OFF", "-DQUOR_BUILD_CAPI=OFF", "-DBUILD_SHARED_LIBS=OFF",
            "-DQUOR_BUILD_PYTHON=ON", "-DPython3_EXECUTABLE=" + sys.executable])
        env = dict(os.environ)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.check_call([cmake, "--build", build, "--target", "_quor"], env=env)
        built = os.path.join(build, "python", "quor", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("quor._quor", sources=[])], cmdclass={"build_ext": CMakeBuild})
