"""A FIFO as the input: run() and inspect() read it front to back, with the report, the
log and the outputs of the same bytes in a file, in both modes and every format; a
writer that never writes ends the run at once."""

import os
import threading

import pytest

import drelvik
from babe_files import flash_file, loader_file, pattern

FLASH = flash_file([(0x1000, pattern(70000 % 65536), None), (0x30000, pattern(65536, 3), None),
                    (0x2000, pattern(40, 4), None), (0x40000, pattern(100, 5), 400)])
LOADER = loader_file(3000, 90000)


def fed(fifo, data):
    """A writer that opens the FIFO (waiting for its reader), writes `data` and closes it."""
    def write():
        with open(fifo, "wb") as pipe:
            try:
                pipe.write(data)
            except BrokenPipeError:
                pass  # a flash run stops reading behind its last block
    writer = threading.Thread(target=write)
    writer.start()
    return writer


def same_but_input(by_fifo, by_name, fifo, file):
    got, want = by_fifo.to_dict(), by_name.to_dict()
    assert got.pop("input") == str(fifo)
    assert want.pop("input") == str(file)
    return got, want


@pytest.mark.parametrize("loader,fmt", [(False, "raw"), (False, "elf"), (False, "ihex"),
                                        (False, "srec"), (True, "raw")])
def test_a_fifo_runs_as_its_file(tmp_path, loader, fmt):
    data = LOADER if loader else FLASH
    by_name_dir, by_fifo_dir = tmp_path / "name", tmp_path / "fifo"
    by_name_dir.mkdir()
    by_fifo_dir.mkdir()
    # One name in both folders: an S-record file's S0 record carries it.
    file, fifo = by_name_dir / "in.mbn", by_fifo_dir / "in.mbn"
    file.write_bytes(data)
    os.mkfifo(fifo)
    want = drelvik.run(file, by_name_dir / "out.bin", loader=loader, format=fmt)
    writer = fed(fifo, data)
    got = drelvik.run(fifo, by_fifo_dir / "out.bin", loader=loader, format=fmt)
    writer.join()
    got_dict, want_dict = same_but_input(got, want, fifo, file)
    for report in (got_dict, want_dict):
        for output in report["outputs"]:
            output["path"] = os.path.basename(output["path"])
    assert got_dict == want_dict
    names = sorted(p.name for p in by_name_dir.iterdir() if p.name != "in.mbn")
    assert sorted(p.name for p in by_fifo_dir.iterdir() if p.name != "in.mbn") == names
    for name in names:
        assert (by_fifo_dir / name).read_bytes() == (by_name_dir / name).read_bytes(), name

    writer = fed(fifo, data)
    inspected = drelvik.inspect(fifo, loader=loader)
    writer.join()
    got_dict, want_dict = same_but_input(inspected, drelvik.inspect(file, loader=loader), fifo,
                                         file)
    assert got_dict == want_dict


def test_a_writer_that_never_writes_ends_the_run(tmp_path):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    writer = fed(fifo, b"")
    lines = []
    report = drelvik.run(fifo, tmp_path / "out.raw", log=lines.append)
    writer.join()
    assert lines == ["Reading BABE header...", "Header is invalid!"]
    assert report.outputs == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.fifo"]
