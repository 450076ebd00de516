"""Runs in threads: the GIL is given up while a run works, and parallel runs give what
runs one after another give."""

import concurrent.futures
import subprocess
import sys
import textwrap

import drelvik
from babe_files import flash_file, pattern, random_files
from runs import files_in

# The run writes an image of 4 MiB into a FIFO, far more than the pipe holds, so it waits
# inside the engine until the main thread has read it all in many reads, each of which
# needs the GIL. Were the GIL kept while the run works, the reader would never get it
# back and the process would hang: the test's deadline says so, no timing.
FIFO_SCRIPT = textwrap.dedent("""
    import os, sys, threading
    import drelvik
    source, fifo = sys.argv[1:3]
    os.mkfifo(fifo)
    done = {}
    worker = threading.Thread(target=lambda: done.update(report=drelvik.run(source, fifo)))
    worker.start()
    reads = 0
    size = 0
    with open(fifo, "rb", buffering=0) as pipe:
        while chunk := pipe.read(65536):
            reads += 1
            size += len(chunk)
    worker.join()
    print(reads, size, done["report"].exit_status)
""")


def test_another_thread_runs_while_a_run_waits(tmp_path):
    source = tmp_path / "gap.mbn"
    source.write_bytes(flash_file([(0, pattern(16)), (4 << 20, pattern(16, 2))]))
    script = tmp_path / "fifo.py"
    script.write_text(FIFO_SCRIPT)
    try:
        done = subprocess.run([sys.executable, script, source, tmp_path / "image.fifo"],
                              capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        raise AssertionError("the reading thread never ran: the run kept the GIL") from None
    assert done.returncode == 0, done.stderr
    reads, size, status = map(int, done.stdout.split())
    assert size == (4 << 20) + 16 and status == 0
    assert reads > 16  # the reader ran again and again while the run was writing


def test_parallel_runs_give_the_sequential_results(tmp_path):
    inputs = []
    for index, (name, data, loader) in enumerate(random_files(7, 8)):
        path = tmp_path / f"{name}.mbn"
        path.write_bytes(data)
        inputs.append((path, loader, ("raw", "elf", "ihex", "srec")[index % 4]))
    big = tmp_path / "big.mbn"
    big.write_bytes(flash_file([(i * 0x20000, pattern(65536, i)) for i in range(64)]))
    inputs[0] = (big, False, "ihex")

    def one(index, folder):
        path, loader, fmt = inputs[index]
        out = folder / f"{index}.out"
        try:
            report = drelvik.run(path, out, loader=loader, format="raw" if loader else fmt)
        except drelvik.RunError as error:
            report = error.report
        data = report.to_dict()
        data["outputs"] = [o["bytes"] for o in data["outputs"]]
        del data["input"]
        return data

    sequential, parallel = tmp_path / "sequential", tmp_path / "parallel"
    sequential.mkdir()
    parallel.mkdir()
    expected = [one(index, sequential) for index in range(len(inputs))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(lambda index: one(index, parallel), range(len(inputs))))
    assert got == expected
    assert files_in(parallel) == files_in(sequential)
    assert len(files_in(parallel)) >= 2
