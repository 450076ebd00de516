"""python/examples/convert_folder.py on a LocalCluster of two worker processes."""

import json
import os
import pathlib
import random
import subprocess
import sys

from babe_files import flash_file, pattern

EXAMPLE = pathlib.Path(os.environ.get("DRELVIK_SOURCE", pathlib.Path(__file__).parents[2]),
                       "python", "examples", "convert_folder.py")


def test_folder_on_a_local_cluster(tmp_path, cli):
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

    done = subprocess.run([sys.executable, EXAMPLE, folder, outdir, "--workers", "2",
                           "--format", "ihex"], capture_output=True, text=True, timeout=240)
    assert done.returncode == 1, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 200
    by_name = {os.path.basename(line["input"]): line for line in lines}
    gone = by_name.pop("gone.mbn")
    assert gone["error"] == f'Cannot open file "{folder}/gone.mbn". No such file or directory.'
    assert gone["exitStatus"] == 1 and gone["outputs"] == []

    for name, line in by_name.items():
        reference = expected / (name + ".hex")
        cli_json = json.loads(subprocess.run(
            [cli, "--json", "--format", "ihex", folder / name, reference],
            capture_output=True, check=True).stdout)
        assert line["log"] == cli_json["log"] and line["exitStatus"] == 0, name
        assert (outdir / (name + ".hex")).read_bytes() == reference.read_bytes(), name
    assert sorted(os.listdir(outdir)) == sorted(name + ".hex" for name in by_name)
    assert "[" in done.stderr  # Dask's progress bar
