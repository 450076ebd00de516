"""Fixtures of the Python module's suite: drelvik-cli and the generators of sample files.

CTest passes the programs in the environment: DRELVIK_CLI (drelvik-cli), DRELVIK_SAMPLES
(the table of sample runs), DRELVIK_SEEDS (the seed corpus writer). PYTHONPATH holds the
module's build folder.
"""

import os
import pathlib
import subprocess

import pytest


def _program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{variable} must name the built program (run the suite through ctest)")
    return path


@pytest.fixture(scope="session")
def cli():
    return _program("DRELVIK_CLI")


@pytest.fixture(scope="session")
def sample_table(tmp_path_factory):
    """The sample runs: (name, flags, folder holding the input, input name, output name)."""
    folder = tmp_path_factory.mktemp("samples")
    listing = subprocess.run(
        [_program("DRELVIK_SAMPLES"), str(folder)], check=True, capture_output=True, text=True
    ).stdout
    rows = []
    for line in listing.splitlines():
        name, flags, input_name, output_name = line.split("|")
        rows.append((name, flags, folder / name, input_name, output_name))
    assert len(rows) > 10
    return rows


@pytest.fixture(scope="session")
def seed_files(tmp_path_factory):
    """The seed corpus: well-formed and damaged files of both families, by name."""
    folder = tmp_path_factory.mktemp("seeds")
    subprocess.run([_program("DRELVIK_SEEDS"), str(folder)], check=True, capture_output=True)
    files = sorted(pathlib.Path(folder).iterdir())
    assert len(files) > 20
    return files
