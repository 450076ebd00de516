"""Builds the drelvik wheel: the module and the engine through the project's own CMake.

pyproject.toml holds the package's description; this file adds what setuptools cannot
read from there: the version from CMakeLists.txt's project(VERSION) and the module, built
by CMake (the target drelvik_python, installed as the component python) instead of
setuptools' own compiler calls. Setuptools' folders go to build/wheel/, beside the CMake
presets' builds; the CMake build inside them is kept, so that building again in the same
tree compiles only what changed.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
BUILD_BASE = "build/wheel"


def project_version():
    """MAJOR.MINOR of project(VERSION), the version every front end shows."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(Drelvik VERSION (\d+)\.(\d+)", text, re.MULTILINE)
    if found is None:
        raise RuntimeError("CMakeLists.txt: no project(Drelvik VERSION MAJOR.MINOR ...)")
    return f"{found[1]}.{found[2]}"


def pybind11_cmake_dir():
    """The pybind11 of the build's requirements, where it is a Python package; without
    one CMake looks for pybind11 on its own (Debian's pybind11-dev)."""
    try:
        import pybind11
    except ImportError:
        return None
    return pybind11.get_cmake_dir()


class CMakeExtension(Extension):
    """The module, which CMake builds: setuptools compiles no sources of it."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project for the module alone, builds it and installs the component
    python (the module and its stub) where setuptools gathers the wheel's files."""

    def build_extension(self, ext):
        if self.inplace or getattr(self, "editable_mode", False):
            # An editable install would put the module, its stubs and the examples in the
            # top of the source tree, and still need a new build after each change.
            raise RuntimeError("drelvik is compiled: install it with `pip install .` (again "
                               "after a change: it compiles only what changed), not -e")
        cmake = shutil.which("cmake") or "cmake"
        config = "Debug" if self.debug else "Release"
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        destination = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        configure = [
            cmake, "-S", str(SOURCE), "-B", str(build),
            f"-DCMAKE_BUILD_TYPE={config}",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DDRELVIK_PYTHON_INSTALL_DIR=.",
            "-DDRELVIK_BUILD_CLI=OFF", "-DDRELVIK_BUILD_UI=OFF",
            "-DDRELVIK_BUILD_TESTS=OFF", "-DDRELVIK_BUILD_BENCH=OFF",
        ]
        pybind11_dir = pybind11_cmake_dir()
        if pybind11_dir is not None:
            configure.append(f"-Dpybind11_DIR={pybind11_dir}")
        subprocess.run(configure, check=True)

        compile_module = [cmake, "--build", str(build), "--config", config,
                          "--target", "drelvik_python"]
        # CMake takes CMAKE_BUILD_PARALLEL_LEVEL from the environment itself; a bare
        # --parallel would let make start any number of compilers.
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            compile_module += ["--parallel", str(self.parallel or os.cpu_count() or 1)]
        subprocess.run(compile_module, check=True)
        subprocess.run([cmake, "--install", str(build), "--config", config,
                        "--component", "python", "--prefix", str(destination)], check=True)

        # drelvik.pyi beside the module serves help tools and checkers that read stubs
        # there; mypy reads an installed module's types only from a package, so the same
        # stub goes into the stub package drelvik-stubs too (PEP 561).
        stubs = destination / "drelvik-stubs"
        stubs.mkdir(exist_ok=True)
        shutil.copyfile(destination / "drelvik.pyi", stubs / "__init__.pyi")
        shutil.copyfile(SOURCE / "python" / "py.typed", stubs / "py.typed")
        # The examples in a folder of their own beside the module, which no import reaches
        # (its name is no module name) and `pip uninstall` removes whole: below
        # share/doc/ it would leave the folders above them behind.
        examples = destination / "drelvik-examples"
        examples.mkdir(exist_ok=True)
        for example in sorted((SOURCE / "python" / "examples").glob("*.py")):
            shutil.copyfile(example, examples / example.name)


os.makedirs(SOURCE / BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("drelvik")],
    cmdclass={"build_ext": CMakeBuild},
    packages=[],
    py_modules=[],
    zip_safe=False,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
