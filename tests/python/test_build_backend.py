"""The wheel's build backend: CMake from PyPI is asked for exactly where PATH has no CMake
of 3.25 or later, on top of what setuptools asks for."""

import os
import pathlib
import stat
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("DRELVIK_SOURCE", pathlib.Path(__file__).parents[2]))
sys.path.insert(0, str(SOURCE / "python" / "wheel"))
import drelvik_backend  # noqa: E402


@pytest.mark.parametrize("says,status,needs_pypi_cmake", [
    ("cmake version 3.24.9", 0, True),
    ("cmake version 3.25.0", 0, False),
    ("cmake version 3.26.1", 0, False),
    ("cmake version 4.0.0", 0, False),
    ("cmake version 2.99.0", 0, True),
    ("cmake version 3.25.0", 1, True),  # a CMake that fails to start
    ("not a CMake", 0, True),
    (None, 0, True),  # none on PATH
])
def test_cmake_asked_for_where_path_has_none_new_enough(tmp_path, monkeypatch, says, status,
                                                        needs_pypi_cmake):
    if says is not None:
        cmake = tmp_path / "cmake"
        cmake.write_text(f"#!/bin/sh\necho '{says}'\nexit {status}\n")
        cmake.chmod(cmake.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setenv("PATH", str(tmp_path))
    # setuptools' own answers stand in for themselves: running them runs setup.py.
    setuptools = drelvik_backend._setuptools
    monkeypatch.setattr(setuptools, "get_requires_for_build_wheel", lambda settings: ["wheel"])
    monkeypatch.setattr(setuptools, "get_requires_for_build_editable",
                        lambda settings: ["wheel", "editables"])
    extra = ["cmake>=3.25"] if needs_pypi_cmake else []
    assert drelvik_backend.get_requires_for_build_wheel() == ["wheel", *extra]
    assert drelvik_backend.get_requires_for_build_editable() == ["wheel", "editables", *extra]
