"""The build backend of the drelvik wheel: setuptools', asking for CMake only where it lacks.

setup.py runs the project's CMake. Where a CMake of 3.25 or later is on PATH (Debian's
cmake, a developer's own), that one builds and nothing more is needed; elsewhere the
`cmake` package from PyPI is added to the build's requirements. Listing it always would
make `python3 -m build --no-isolation` refuse to run on a system whose CMake is not a
Python package.
"""

import re
import shutil
import subprocess

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (the hooks this module does not change)

CMAKE_REQUIREMENT = "cmake>=3.25"
_OLDEST_CMAKE = (3, 25)


def _cmake_on_path():
    """Whether PATH has a CMake new enough for the project."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    try:
        text = subprocess.run([cmake, "--version"], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return False
    found = re.match(r"cmake version (\d+)\.(\d+)", text)
    return found is not None and (int(found[1]), int(found[2])) >= _OLDEST_CMAKE


def _with_cmake(requirements):
    return requirements if _cmake_on_path() else [*requirements, CMAKE_REQUIREMENT]


def get_requires_for_build_wheel(config_settings=None):
    return _with_cmake(_setuptools.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_editable(config_settings=None):
    return _with_cmake(_setuptools.get_requires_for_build_editable(config_settings))
