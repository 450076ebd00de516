"""python/examples/convert_folder.py on a LocalCluster: two worker processes, and one
worker process running four files at once on its threads."""

import json
import os
import pathlib
import random
import subprocess
import sys

import pytest

from babe_files import flash_file, pattern

# DRELVIK_EXAMPLES: the examples' folder of an installed wheel instead of the source's.
EXAMPLE = pathlib.Path(
    os.environ.get("DRELVIK_EXAMPLES")
    or pathlib.Path(os.environ.get("DRELVIK_SOURCE", pathlib.Path(__file__).parents[2]),
                    "python", "examples"), "convert_folder.py")


@pytest.mark.parametrize("workers,fmt,ending", [
    (["--workers", "2"], "ihex", ".hex"),
    # The raw image is where holes are filled.
    (["--workers", "1", "--threads", "4"], "raw", ".raw"),
], ids=["processes", "threads"])
def test_folder_on_a_local_cluster(tmp_path, cli, workers, fmt, ending):
    rng = random.Random(11)
    folder, outdir, expected = tmp_path / "in", tmp_path / "out", tmp_path / "cli"
    folder.mkdir()
    expected.mkdir()
    for index in range(199):
        blocks = [(0x1000 * rng.randrange(64), pattern(rng.randrange(1, 5000), index), None)
                  for _ in range(rng.randrange(1, 5))]
        (folder / f"fw{index:03}.mbn").write_bytes(flash_file(blocks, rng.choice([0x20, 0x21])))
    # Listed with the others, gone by the time a worker opens it.
    (folder / "gone.mbn").symlink_to(tmp_path / "nowhere.mbn")

    # Holes far wider than any buffer, which threads running at once must each fill.
    for index in range(8):
        blocks = [(0, pattern(100, index)), ((1 + index) << 20, pattern(50, index))]
        (folder / f"holes{index}.mbn").write_bytes(flash_file(blocks))
    done = subprocess.run([sys.executable, EXAMPLE, folder, outdir, *workers, "--format", fmt],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 1, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 208
    by_name = {os.path.basename(line["input"]): line for line in lines}
    gone = by_name.pop("gone.mbn")
    assert gone["error"] == f'Cannot open file "{folder}/gone.mbn". No such file or directory.'
    assert gone["exitStatus"] == 1 and gone["outputs"] == []

    for name, line in by_name.items():
        reference = expected / (name + ending)
        cli_json = json.loads(subprocess.run(
            [cli, "--json", "--format", fmt, folder / name, reference],
            capture_output=True, check=True).stdout)
        assert line["log"] == cli_json["log"] and line["exitStatus"] == 0, name
        assert (outdir / (name + ending)).read_bytes() == reference.read_bytes(), name
    assert sorted(os.listdir(outdir)) == sorted(name + ending for name in by_name)
    assert "[" in done.stderr  # Dask's progress bar
