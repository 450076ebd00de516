"""run() and inspect() with progress=: the bytes read of the input's size, rising to the
size; an exception raised in the callable cancels the run, which leaves no trace, and
comes back with the report so far. The tqdm example of docs/python.md, as it stands there."""

import pathlib
import re

import pytest

import drelvik
from babe_files import flash_file, loader_file, pattern
from runs import leftovers

OLD = b"the user's own file"


@pytest.mark.parametrize("loader", [False, True])
def test_progress_rises_to_the_input_size(tmp_path, loader):
    data = loader_file(100, 1000) if loader else flash_file([(0x1000, pattern(64))] * 3)
    (tmp_path / "in.mbn").write_bytes(data)
    for call in (lambda **kw: drelvik.run(tmp_path / "in.mbn", tmp_path / "out.bin", **kw),
                 lambda **kw: drelvik.inspect(tmp_path / "in.mbn", **kw)):
        calls = []
        report = call(loader=loader, progress=lambda done, total: calls.append((done, total)))
        assert report.exit_status == 0
        assert calls and calls[-1] == (len(data), len(data))
        assert [done for done, _ in calls] == sorted({done for done, _ in calls})
        assert all(total == len(data) for _, total in calls)


@pytest.mark.parametrize("loader", [False, True])
def test_an_exception_in_progress_cancels_the_run_with_its_report(tmp_path, loader):
    (tmp_path / "in.mbn").write_bytes(loader_file(100, 1000) if loader
                                      else flash_file([(0x1000, pattern(64))]))
    outputs = ["out_PROLOGUE.bin", "out_PAYLOAD.bin"] if loader else ["out.bin"]
    for name in outputs:
        (tmp_path / name).write_bytes(OLD)

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop(done, total)

    with pytest.raises(Stop) as caught:
        drelvik.run(tmp_path / "in.mbn", tmp_path / "out.bin", loader=loader, progress=stop)
    report = caught.value.report
    assert report.exit_status == 1 and report.error is None
    assert report.outputs == []
    assert report.log[0] == "Reading BABE header..."
    for name in outputs:
        assert (tmp_path / name).read_bytes() == OLD
    assert leftovers(tmp_path) == []


def test_progress_must_be_callable(tmp_path):
    with pytest.raises(TypeError, match="progress must be callable or None, not int"):
        drelvik.run(tmp_path / "in.mbn", tmp_path / "out.bin", progress=3)
    with pytest.raises(TypeError, match="progress must be callable or None"):
        drelvik.inspect(tmp_path / "in.mbn", progress="no")


def test_the_guide_s_tqdm_example(tmp_path, monkeypatch, capsys):
    pytest.importorskip("tqdm")
    readme = (pathlib.Path(__file__).parents[2] / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(# progress=.*?)```", readme, re.S)
    assert example, "the tqdm example of docs/python.md"
    data = flash_file([(0x1000, pattern(64)), (0x1100, pattern(64, 2))])
    (tmp_path / "fw.mbn").write_bytes(data)
    monkeypatch.chdir(tmp_path)
    exec(compile(example.group(1), "docs/python.md", "exec"), {})  # pylint: disable=exec-used
    assert (tmp_path / "fw.raw").stat().st_size == 320
    assert "100%" in capsys.readouterr().err
