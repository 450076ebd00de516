"""Ctrl+C during a run: KeyboardInterrupt, no temporary file, the old output untouched."""

import os
import signal
import subprocess
import sys
import textwrap

from babe_files import header, le32
from runs import leftovers

# The log lines go into a queue through its C method, which runs no Python code where a
# signal could be raised. A helper thread takes the first one, which it can do only once
# the run has given the GIL up again; it says so on stdout, and the test sends SIGINT then:
# only the run's own check can see it.
INTERRUPT_SCRIPT = textwrap.dedent("""
    import queue, sys, threading, traceback
    import drelvik
    source, target, fmt = sys.argv[1:4]
    lines = queue.SimpleQueue()

    def tell():
        lines.get()
        print("running", flush=True)

    threading.Thread(target=tell, daemon=True).start()
    try:
        drelvik.run(source, target, format=fmt, log=lines.put)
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
        # On a loaded machine the run may be through before the signal lands: that
        # attempt proves nothing, and another is made.
        for _ in range(3):
            target.write_bytes(b"the old image")
            child = subprocess.Popen([sys.executable, script, source, target, fmt],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            assert child.stdout.readline() == "running\n"
            child.send_signal(signal.SIGINT)
            stdout, stderr = child.communicate(timeout=120)
            if not stdout.startswith("finished"):
                break
        assert child.returncode == 0, stderr
        # Raised by the run itself: the only frame is the call.
        assert stdout.split() == ["KeyboardInterrupt", "<module>"], fmt
        assert target.read_bytes() == b"the old image", fmt
        assert leftovers(out) == [] and os.listdir(out) == ["image.out"], fmt
