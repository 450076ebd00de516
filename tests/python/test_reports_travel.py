"""Reports and their parts pickle and copy as the values they are, so that results and
RunError cross process pools; a state that is not one is refused, never trusted."""

import concurrent.futures
import copy
import os
import pickle

import pytest

import drelvik
from babe_files import flash_file, pattern

PARTS = {
    "Header": ("valid", "family", "platform", "cid", "colour", "block_count", "entry_width",
               "prologue_size"),
    "Block": ("number", "address", "stated_size", "size", "file_offset", "image_offset",
              "events"),
    "Image": ("origin", "length", "filler_bytes"),
    "Run": ("address", "image_offset", "length"),
    "Part": ("offset", "size"),
    "Loader": ("file_size",),
    "Output": ("path", "bytes"),
}


def fields(value):
    """A report's or a part's attributes, parts nested, as plain data."""
    kind = type(value).__name__
    if kind == "Report":
        return {"dict": value.to_dict(), "byte_order": value.byte_order, "log": value.log,
                "error": value.error,
                "header": fields(value.header), "blocks": [fields(b) for b in value.blocks],
                "image": fields(value.image), "runs": [fields(r) for r in value.runs],
                "loader": fields(value.loader), "outputs": [fields(o) for o in value.outputs]}
    if kind == "Loader":
        return (value.file_size, fields(value.prologue), fields(value.payload))
    if kind in PARTS:
        return tuple(getattr(value, name) for name in PARTS[kind])
    assert value is None
    return None


def reports(seed_files, tmp_path):
    """Runs of the seed corpus in both modes, with outputs, and a file named in bytes
    that are not UTF-8, whose log and paths must come back byte for byte."""
    odd = os.path.join(os.fsencode(tmp_path), b"fw-\xff.mbn")
    with open(odd, "wb") as out:
        out.write(flash_file([(0x10, pattern(40)), (0x30, pattern(8, 2), -1)]))
    made = [drelvik.run(odd, odd + b".srec", format="srec"),
            drelvik.run(odd, odd + b".elf", format="elf", machine="mips")]
    for index, path in enumerate(seed_files):
        loader = index % 2 == 1
        try:
            made.append(drelvik.run(path, tmp_path / f"{index}.out", loader=loader,
                                    format="raw" if loader else ("elf", "ihex")[index % 4 // 2]))
        except drelvik.RunError as error:
            made.append(error.report)
        made.append(drelvik.inspect(path, loader=not loader))
    return made


def test_reports_and_parts_pickle_and_copy(tmp_path, seed_files):
    for report in reports(seed_files, tmp_path):
        expected = fields(report)
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            assert fields(pickle.loads(pickle.dumps(report, protocol))) == expected
        assert fields(copy.copy(report)) == expected
        assert fields(copy.deepcopy(report)) == expected
        parts = [report.header, report.image, report.loader, *report.blocks[:3],
                 *report.runs[:3], *report.outputs]
        if report.loader is not None and report.loader.prologue is not None:
            parts.append(report.loader.prologue)
        for part in filter(None, parts):
            assert type(pickle.loads(pickle.dumps(part))) is type(part)
            assert fields(pickle.loads(pickle.dumps(part))) == fields(part)
            assert fields(copy.copy(part)) == fields(part)


@pytest.mark.parametrize("kind,state", [
    ("Report", None), ("Report", ()), ("Report", [1, 2]), ("Block", (1, 2, 3)),
    ("Block", (1, None, None, 0, 0, None, ("sunk",))),
    ("Block", (1, None, None, 0, 0, None, ("invalid",) * 5)),
    ("Block", (1, 2**31, None, 0, 0, None, ())),
    ("Block", (1, None, None, -1, 0, None, ())),
    ("Header", ("flash", True, 300, "DB2010", 0, "Red", 1, 20, 0)),
    ("Header", ("flash", True, 1, "DB9999", 0, "Red", 1, 20, 0)),
    ("Header", ("sideways", True, 1, "DB2010", 0, "Red", 1, 20, 0)),
    ("Output", ("/a/path", 5)), ("Output", (b"/a/path", -5)), ("Part", ("1", 2)),
    ("Loader", (10, (1, 2, 3), None)), ("Run", (2**32, 0, 1)), ("Image", (None, 1.5, 0)),
    ("Spaceship", ()),
])
def test_states_that_are_not_one_are_refused(kind, state):
    with pytest.raises((TypeError, ValueError)):
        drelvik._restore(kind, state)


def test_byte_orders_that_do_not_fit_the_format_are_refused(tmp_path):
    source = tmp_path / "fw.mbn"
    source.write_bytes(flash_file([(0x10, pattern(40))]))
    elf = drelvik.run(source, tmp_path / "fw.elf", format="elf", machine="ppc")
    raw = drelvik.run(source, tmp_path / "fw.raw")
    for report, byte_order in [(elf, None), (elf, "middle"), (raw, "big"), (raw, "little")]:
        restore, (kind, state) = report.__reduce__()
        assert state[2] == report.byte_order  # the state's byte order, behind the format
        with pytest.raises(ValueError):
            restore(kind, state[:2] + (byte_order,) + state[3:])


def run_in_worker(source, target):
    return drelvik.run(source, target)


def test_results_and_errors_cross_a_process_pool(tmp_path):
    source = tmp_path / "fw.mbn"
    source.write_bytes(flash_file([(0x1000, pattern(100)), (0x3000, pattern(10, 5))]))
    here = drelvik.run(source, tmp_path / "here.raw")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        there = pool.submit(run_in_worker, source, tmp_path / "there.raw").result()
        failed = pool.submit(run_in_worker, tmp_path / "missing.mbn", tmp_path / "x.raw")
        with pytest.raises(drelvik.RunError) as caught:
            failed.result()
    assert type(there) is drelvik.Report
    assert fields(there)["blocks"] == fields(here)["blocks"] and there.log == here.log
    assert (tmp_path / "there.raw").read_bytes() == (tmp_path / "here.raw").read_bytes()
    error = caught.value
    assert str(error) == f'Cannot open file "{tmp_path}/missing.mbn". No such file or directory.'
    assert error.report.log == ["Reading BABE header..."] and error.report.error == str(error)
    assert error.report.exit_status == 1
