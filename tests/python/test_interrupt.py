"""Ctrl+C during a run: KeyboardInterrupt, no temporary file, the old output untouched."""

import os
import signal
import subprocess
import sys
import textwrap

from babe_files import header, le32
from runs import leftovers

# The first log line starts a helper thread, which can only get the GIL once the run has
# gone back into the engine; it says so on stdout, and the test sends SIGINT then.
INTERRUPT_SCRIPT = textwrap.dedent("""
    import sys, threading, traceback
    import drelvik
    source, target, fmt = sys.argv[1:4]
    started = threading.Event()

    def tell():
        started.wait()
        print("running", flush=True)

    threading.Thread(target=tell, daemon=True).start()

    def log(line):
        return started.set()

    try:
        drelvik.run(source, target, format=fmt, log=log)
        print("finished")
    except KeyboardInterrupt:
        frames = [frame.name for frame in traceback.extract_tb(sys.exc_info()[2])]
        print("KeyboardInterrupt", *frames)
""")

BLOCK = 64 << 10
BLOCKS = 3600  # 225 MiB


def write_long_file(path):
    data = bytearray(header(0x21))
    data[744:748] = le32(BLOCKS)
    data += bytes(BLOCKS * 20)
    payload = bytes(range(256)) * (BLOCK // 256)
    with open(path, "wb") as out:
        out.write(data)
        for index in range(BLOCKS):
            out.write(le32(0x08000000 + index * BLOCK) + le32(BLOCK) + payload)


def test_ctrl_c_ends_the_run(tmp_path):
    source = tmp_path / "long.mbn"
    write_long_file(source)
    script = tmp_path / "interrupt.py"
    script.write_text(INTERRUPT_SCRIPT)
    for fmt in ("raw", "srec"):
        out = tmp_path / fmt
        out.mkdir()
        target = out / "image.out"
        target.write_bytes(b"the old image")
        child = subprocess.Popen([sys.executable, script, source, target, fmt],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "running\n"
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=120)
        assert child.returncode == 0, stderr
        # Raised by the run itself, not by the log callable.
        assert stdout.split() == ["KeyboardInterrupt", "<module>"], fmt
        assert target.read_bytes() == b"the old image", fmt
        assert leftovers(out) == [] and os.listdir(out) == ["image.out"], fmt
