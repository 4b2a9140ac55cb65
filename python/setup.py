"""Builds the extension module through the repository's CMake project (the directory above)."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        output_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DARBMATH_PYTHON_OUTPUT_DIR={output_dir}",
            "-DARBMATH_PYTHON=ON",
            "-DARBMATH_BUILD_SELFCHECK=OFF",
            "-DARBMATH_BUILD_TESTS=OFF",
            "-DARBMATH_BUILD_TOOLS=OFF",
        ]
        subprocess.run(configure, check=True)
        build = ["cmake", "--build", str(build_dir), "--target", "_arbmath"]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        subprocess.run(build, check=True)


setup(
    ext_modules=[Extension("arbmath._arbmath", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
