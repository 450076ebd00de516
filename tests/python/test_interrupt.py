"""Every way a run is ended from outside: Ctrl+C, SIGTERM and SIGHUP (with and without a
Python handler), a signal at the moment the outputs are put in place, and the interpreter
ending while a daemon thread is inside a run. Each leaves no temporary file, and an
existing output stays as it was unless the run had put the new one in place, which the
exception's report then says."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from babe_files import header, le32
from runs import leftovers

# The log lines go into a queue through its C method, which runs no Python code where a
# signal could be raised. A helper thread takes the first one, which it can do only once
# the run has given the GIL up again; it says so on stdout, and the test signals then:
# only the run's own check can see it. The outcome is one JSON line. Each line is one write:
# print() writes the text and its end apart, so the two threads' lines could interleave.
RUN_SCRIPT = textwrap.dedent("""
    import json, queue, signal, sys, threading, traceback
    import drelvik
    source, target, fmt, loader, handler = sys.argv[1:6]
    # Python's own Ctrl+C, also where the suite was started with SIGINT ignored (a
    # command put in the background by a shell without job control), which a child
    # would inherit and Python would keep.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if handler != "none":
        def leave(number, frame):
            sys.exit(int(handler))
        signal.signal(signal.SIGTERM, leave)
        signal.signal(signal.SIGHUP, leave)
    lines = queue.SimpleQueue()

    def say(line):
        sys.stdout.write(line + "\\n")
        sys.stdout.flush()

    def tell():
        lines.get()
        say("running")

    threading.Thread(target=tell, daemon=True).start()
    outcome = {"ended": "finished"}
    try:
        drelvik.run(source, target, format=fmt, loader=loader == "1", log=lines.put)
    except BaseException as error:
        report = getattr(error, "report", None)
        outcome = {
            "ended": type(error).__name__,
            "frames": [frame.name for frame in traceback.extract_tb(error.__traceback__)],
            "outputs": None if report is None else [o.path for o in report.outputs],
            "lastLine": None if report is None else report.log[-1],
        }
    say(json.dumps(outcome))
    if outcome["ended"] == "SystemExit":
        sys.exit(int(handler))
""")

BLOCK = 64 << 10
BLOCKS = 3600  # 225 MiB
OLD = b"the old image"


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("long") / "long.mbn"
    data = bytearray(header(0x21))
    data[744:748] = le32(BLOCKS)
    data += bytes(BLOCKS * 20)
    payload = bytes(range(256)) * (BLOCK // 256)
    with open(path, "wb") as out:
        out.write(data)
        for index in range(BLOCKS):
            out.write(le32(0x08000000 + index * BLOCK) + le32(BLOCK) + payload)
    return path


@pytest.fixture(scope="module")
def script(tmp_path_factory):
    path = tmp_path_factory.mktemp("script") / "run.py"
    path.write_text(RUN_SCRIPT)
    return path


def interrupted(script, source, target, sent, fmt="raw", handler="none"):
    """Runs the script and sends `sent` once the run works. On a loaded machine the run may
    be through before the signal lands: that attempt proves nothing, and another is made.
    Returns (exit status, outcome or None, stderr)."""
    for _ in range(3):
        target.write_bytes(OLD)
        child = subprocess.Popen([sys.executable, script, source, target, fmt, "0", handler],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "running\n"
        child.send_signal(sent)
        stdout, stderr = child.communicate(timeout=120)
        outcome = json.loads(stdout) if stdout else None
        if outcome is None or outcome["ended"] != "finished":
            return child.returncode, outcome, stderr
    raise AssertionError("every run was through before the signal landed")


@pytest.mark.parametrize("fmt", ["raw", "srec"])
def test_ctrl_c_ends_the_run(tmp_path, long_file, script, fmt):
    target = tmp_path / "image.out"
    status, outcome, stderr = interrupted(script, long_file, target, signal.SIGINT, fmt)
    assert status == 0, stderr
    # Raised by the run itself (the only frame is the call), with the report so far.
    assert outcome == {"ended": "KeyboardInterrupt", "frames": ["<module>"], "outputs": [],
                       "lastLine": "Extracting raw content..."}
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == [] and sorted(os.listdir(tmp_path)) == ["image.out"]


@pytest.mark.parametrize("sent", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_termination_ends_the_run_and_then_the_process(tmp_path, long_file, script, sent):
    target = tmp_path / "image.out"
    status, outcome, stderr = interrupted(script, long_file, target, sent)
    # The signal's own effect, once the run's files are gone.
    assert status == -sent and outcome is None, stderr
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == [] and sorted(os.listdir(tmp_path)) == ["image.out"]


@pytest.mark.parametrize("sent", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_python_handlers_of_termination_keep_working(tmp_path, long_file, script, sent):
    target = tmp_path / "image.out"
    status, outcome, stderr = interrupted(script, long_file, target, sent, handler="7")
    # The handler's SystemExit ends the run as Ctrl+C's KeyboardInterrupt does.
    assert status == 7, stderr
    assert outcome["ended"] == "SystemExit" and outcome["outputs"] == []
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []


def seamed(tmp_path, script, source, target, sent, loader):
    environment = dict(os.environ, LD_PRELOAD=os.environ["DRELVIK_RENAME_SEAM"],
                       DRELVIK_SIGNAL_AT_RENAME=str(int(sent)))
    return subprocess.run([sys.executable, script, source, target, "raw",
                           "1" if loader else "0", "none"],
                          capture_output=True, text=True, timeout=120, env=environment)


def test_ctrl_c_at_the_replace_comes_with_the_finished_report(tmp_path, script):
    # Ctrl+C arrives while each output is renamed into place: too late to keep the old
    # files, so the KeyboardInterrupt says what was written.
    from babe_files import flash_file, loader_file, pattern

    cases = [
        ("flash", flash_file([(0x1000, pattern(64)), (0x1100, pattern(64, 2))]), False,
         ["image.out"], "Extracted 320 bytes raw data."),
        ("loader", loader_file(100, 1000), True,
         ["image_PROLOGUE.out", "image_PAYLOAD.out"], "Done!"),
    ]
    for name, data, loader, outputs, last in cases:
        folder = tmp_path / name
        folder.mkdir()
        source = folder / "in.mbn"
        source.write_bytes(data)
        for output in outputs:
            (folder / output).write_bytes(OLD)
        done = seamed(folder, script, source, folder / "image.out", signal.SIGINT, loader)
        assert done.returncode == 0, done.stderr
        outcome = json.loads(done.stdout.splitlines()[-1])
        assert outcome["ended"] == "KeyboardInterrupt", name
        assert outcome["outputs"] == [str(folder / output) for output in outputs], name
        assert outcome["lastLine"] == last, name
        for output in outputs:
            assert (folder / output).read_bytes() != OLD, name
        assert leftovers(folder) == [], name


def test_termination_at_the_replace_keeps_the_old_output(tmp_path, script):
    from babe_files import flash_file, pattern

    source = tmp_path / "in.mbn"
    source.write_bytes(flash_file([(0x1000, pattern(64))]))
    target = tmp_path / "image.out"
    target.write_bytes(OLD)
    done = seamed(tmp_path, script, source, target, signal.SIGTERM, False)
    assert done.returncode == -signal.SIGTERM, done.stderr
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []


# The main thread waits until the daemon thread's run has made its temporary file, then
# ends: the interpreter ends that thread inside the run, as it takes the GIL for its log
# or its interrupt check.
EXIT_SCRIPT = textwrap.dedent("""
    import os, sys, threading, time
    import drelvik
    source, target, fmt, with_log = sys.argv[1:5]
    folder = os.path.dirname(target)
    log = (lambda line: None) if with_log == "1" else None
    threading.Thread(target=drelvik.run, args=(source, target),
                     kwargs={"format": fmt, "log": log}, daemon=True).start()
    deadline = time.monotonic() + 60
    while not any(name.startswith(".drelvik-") for name in os.listdir(folder)):
        assert time.monotonic() < deadline, "no run began"
        time.sleep(0.001)
    print("leaving", flush=True)
""")


def test_interpreter_exit_during_a_run_on_a_daemon_thread(tmp_path, long_file):
    script = tmp_path / "exit.py"
    script.write_text(EXIT_SCRIPT)
    for attempt, (fmt, with_log) in enumerate(
            [("raw", "1"), ("raw", "0"), ("ihex", "1"), ("elf", "0")] * 2):
        folder = tmp_path / f"out{attempt}"
        folder.mkdir()
        target = folder / "image.out"
        target.write_bytes(OLD)
        done = subprocess.run([sys.executable, script, long_file, target, fmt, with_log],
                              capture_output=True, text=True, timeout=120)
        where = f"{fmt}, log {with_log}"
        # Neither a crash nor an abort ("terminate called ...", "FATAL: exception not
        # rethrown").
        assert done.returncode == 0 and done.stdout == "leaving\n", (where, done.stderr)
        assert "terminate" not in done.stderr and "FATAL" not in done.stderr, where
        assert target.read_bytes() == OLD, where
        assert leftovers(folder) == [] and os.listdir(folder) == ["image.out"], where
