"""Runs that end in an error: drelvik.RunError with drelvik-cli's text, the report so far,
and no temporary file left."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import drelvik
from babe_files import flash_file, loader_file, pattern
from runs import compare, leftovers

FLASH = flash_file([(0x1000, pattern(64), None), (0x1100, pattern(64, 2), None)])

ERROR_CASES = [
    # case, data (None: no input), input name, output name, loader
    ("missing input", None, "none.mbn", "out.raw", False),
    ("output folder missing", FLASH, "fw.mbn", "no/such/folder/out.raw", False),
    ("loader output folder missing", loader_file(10, 20), "ldr.mbn", "no/folder/out.bin", True),
    ("output is a folder", FLASH, "fw.mbn", ".", False),
]


@pytest.mark.parametrize("case,data,input_name,output_name,loader", ERROR_CASES,
                         ids=[case[0] for case in ERROR_CASES])
def test_errors_match_the_cli(tmp_path, cli, case, data, input_name, output_name, loader):
    for fmt in ("raw",) if loader else ("raw", "ihex"):
        report = compare(tmp_path, cli, case, data, input_name, output_name, loader, fmt)
        assert report.error is not None and report.exit_status == 1


def test_run_error_is_an_oserror_with_the_report(tmp_path):
    with pytest.raises(drelvik.RunError) as caught:
        drelvik.run(tmp_path / "missing.mbn", tmp_path / "out.raw")
    error = caught.value
    assert isinstance(error, OSError) and type(error) is not OSError
    assert str(error) == f'Cannot open file "{tmp_path / "missing.mbn"}". No such file or directory.'
    assert error.report.log == ["Reading BABE header..."]
    assert error.report.error == str(error)
    assert error.report.to_dict()["error"] == str(error)
    # Caught as the OSError it is, as file errors are.
    with pytest.raises(OSError):
        drelvik.inspect(tmp_path / "missing.mbn")


def test_an_invalid_header_is_no_error(tmp_path):
    (tmp_path / "bad.mbn").write_bytes(b"\xbe\xba" + bytes(2000))
    report = drelvik.run(tmp_path / "bad.mbn", tmp_path / "bad.raw")
    assert report.header.valid is False
    assert report.header.platform is None and report.header.block_count is None
    assert report.exit_status == 1 and report.error is None
    assert any("header" in line.lower() for line in report.log[1:])
    assert not (tmp_path / "bad.raw").exists()


# Run inside a private mount namespace on a 64 KiB tmpfs: the module and drelvik-cli both
# meet the full disk, over an output that exists already.
FULL_DISK_SCRIPT = textwrap.dedent("""
    import json, os, subprocess, sys
    import drelvik
    disk, source, cli = sys.argv[1:4]
    result = {}
    for name, fmt in (("raw", "raw"), ("hex", "ihex")):
        target = os.path.join(disk, "out." + name)
        with open(target, "wb") as old:
            old.write(b"old")
        try:
            drelvik.run(source, target, format=fmt)
            result[name] = {"error": None}
        except drelvik.RunError as error:
            result[name] = {"error": str(error), "status": error.report.exit_status}
        result[name]["left"] = sorted(os.listdir(disk))
        with open(target, "rb") as old:
            result[name]["target"] = old.read().decode()
        cli_run = subprocess.run([cli, "--format", fmt, source, target], capture_output=True)
        result[name]["cli"] = cli_run.stderr.decode().strip()
        os.remove(target)
    print(json.dumps(result))
""")


def test_full_disk(tmp_path, cli):
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    if shutil.which("unshare") is None:
        pytest.skip("unshare (util-linux) is missing")
    source = tmp_path / "fw.mbn"
    source.write_bytes(flash_file([(0, pattern(60000)), (0x40000, pattern(60000, 3))]))
    disk = tmp_path / "disk"
    disk.mkdir()
    script = tmp_path / "full_disk.py"
    script.write_text(FULL_DISK_SCRIPT)
    command = (f"mount --make-rprivate / && mount -t tmpfs -o size=64k tmpfs '{disk}' && "
               f"exec '{sys.executable}' '{script}' '{disk}' '{source}' '{cli}'")
    done = subprocess.run(["unshare", "-m", "sh", "-c", command], capture_output=True, text=True)
    if done.returncode != 0 and "mount" in done.stderr and "drelvik" not in done.stderr:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    for name in ("raw", "hex"):
        outcome = result[name]
        expected = f'Cannot write file "{disk}/out.{name}". No space left on device.'
        assert outcome["error"] == expected, name
        assert outcome["cli"] == expected, name
        assert outcome["status"] == 1
        assert outcome["left"] == [f"out.{name}"], name  # no temporary file beside it
        assert outcome["target"] == "old", name
    assert leftovers(disk) == []


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links")
def test_loader_parts_that_are_one_file_are_refused(tmp_path):
    # The payload's name a link to the prologue's, existing or not yet: a write through
    # the link would replace the prologue just written. Refused as a choice is, before
    # anything is read or written.
    (tmp_path / "ldr.mbn").write_bytes(loader_file(10, 20))
    for prologue in (None, b"mine"):
        if prologue is not None:
            (tmp_path / "out_PROLOGUE.bin").write_bytes(prologue)
        link = tmp_path / "out_PAYLOAD.bin"
        link.unlink(missing_ok=True)
        link.symlink_to("out_PROLOGUE.bin")
        with pytest.raises(ValueError) as caught:
            drelvik.run(tmp_path / "ldr.mbn", tmp_path / "out.bin", loader=True)
        assert str(caught.value) == (
            f'the payload "{link}" and the prologue "{tmp_path / "out_PROLOGUE.bin"}" are one '
            "file: give the payload a file of its own.")
        assert (tmp_path / "out_PROLOGUE.bin").exists() == (prologue is not None)
        if prologue is not None:
            assert (tmp_path / "out_PROLOGUE.bin").read_bytes() == prologue
        assert leftovers(tmp_path) == []
