"""The compiled core of the barwise Python package, built by the project's own CMake.

The Python half is plain setuptools (pyproject.toml); the extension module is the
target barwise_python of CMakeLists.txt, configured for the interpreter that runs
the build, so that `pip install .` works in any venv, pyenv or conda environment.
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: one per core).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    return re.search(r"project\(barwise VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBARWISE_TESTS=OFF", "-DBARWISE_BENCH=OFF", "-DBARWISE_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}", "--log-level=WARNING"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "barwise_python", "-j", jobs], check=True)
        built = next((build / "python" / "barwise").glob("_barwise*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=version(),
    ext_modules=[Extension("barwise._barwise", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Out of build/, where the CMake build of the whole project lives.
    options={"build": {"build_base": "build-python"}},
)
