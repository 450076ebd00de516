"""Fixtures of the Python module's suite: drelvik-cli and the generators of sample files.

CTest passes the programs in the environment: DRELVIK_CLI (drelvik-cli), DRELVIK_SAMPLES
(the table of sample runs), DRELVIK_SEEDS (the seed corpus writer). PYTHONPATH holds the
module's build folder; without it the suite runs on the module `import drelvik` finds (an
installed wheel, scripts/check-wheel.sh). DRELVIK_MODULE_IN names the folder the module
must come from: the session ends at its start when it comes from anywhere else.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest


def pytest_sessionstart(session):
    expected = os.environ.get("DRELVIK_MODULE_IN")
    if not expected:
        return
    import drelvik

    found = pathlib.Path(drelvik.__file__).resolve().parent
    if found != pathlib.Path(expected).resolve():
        pytest.exit(f"drelvik was imported from {drelvik.__file__}, not from {expected} "
                    "(DRELVIK_MODULE_IN)", returncode=pytest.ExitCode.USAGE_ERROR)


def pytest_configure(config):
    """The session's temporary folders go under one folder of its own, removed at its end."""
    if config.option.basetemp is None:
        config.option.basetemp = tempfile.mkdtemp(prefix="drelvik-pytest-")
        config.add_cleanup(lambda: shutil.rmtree(config.option.basetemp, ignore_errors=True))


@pytest.fixture(autouse=True)
def working_folder(tmp_path_factory, monkeypatch):
    """Each test runs in an empty folder of its own: what a run writes by a relative name
    lands there, not in the folder ctest started the suite in."""
    folder = tmp_path_factory.mktemp("cwd")
    monkeypatch.chdir(folder)
    return folder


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
