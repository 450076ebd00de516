"""Runs in threads: the GIL is given up while a run works, and parallel runs give what
runs one after another give."""

import concurrent.futures
import json
import subprocess
import sys
import textwrap

import drelvik
from babe_files import flash_file, loader_file, pattern, random_files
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


# Sixteen runs started together as the first runs of a new interpreter, since what a
# process sets up on its first run is what such a start races for. Each run's report
# goes to stdout as one JSON line.
TOGETHER_SCRIPT = textwrap.dedent("""
    import concurrent.futures, json, sys, threading
    import drelvik
    folder, jobs = sys.argv[1], json.loads(sys.argv[2])
    start = threading.Barrier(16)

    def one(index):
        source, loader, fmt = jobs[index % len(jobs)]
        start.wait()
        report = drelvik.run(source, f"{folder}/{index}.out", loader=loader, format=fmt)
        data = report.to_dict()
        data["outputs"] = [o["bytes"] for o in data["outputs"]]
        return data

    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        for data in pool.map(one, range(16)):
            print(json.dumps(data))
""")


def test_sixteen_runs_started_together(tmp_path):
    # Holes at the edges of the output's piece of 1 MiB (1 short, at it, 1 and 2 past)
    # and wider than any buffer of the engine's, in every format and in loader mode:
    # each thread's files and report are those of the same run made alone.
    piece = 1 << 20
    blocks, address = [], 0x08000000
    for index, hole in enumerate([piece - 1, piece, piece + 1, piece + 2, 3 << 20]):
        blocks.append((address, pattern(4096 + index, index)))
        address += 4096 + index + hole
    blocks.append((address, pattern(100, 9)))
    flash = tmp_path / "holes.mbn"
    flash.write_bytes(flash_file(blocks))
    loader = tmp_path / "loader.mbn"
    loader.write_bytes(loader_file(piece + 1, 3 << 20))
    jobs = [(str(flash), False, fmt) for fmt in ("raw", "elf", "ihex", "srec")]
    jobs.append((str(loader), True, "raw"))

    alone = tmp_path / "alone"
    alone.mkdir()
    expected = []
    for index, (source, loader_mode, fmt) in enumerate(jobs):
        data = drelvik.run(source, alone / f"{index}.out", loader=loader_mode,
                           format=fmt).to_dict()
        data["outputs"] = [o["bytes"] for o in data["outputs"]]
        expected.append(data)
    alone_files = files_in(alone)
    script = tmp_path / "together.py"
    script.write_text(TOGETHER_SCRIPT)

    for process in range(6):
        together = tmp_path / f"together{process}"
        together.mkdir()
        done = subprocess.run([sys.executable, script, together, json.dumps(jobs)],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, (process, done.stderr)
        got = [json.loads(line) for line in done.stdout.splitlines()]
        assert got == [expected[index % len(jobs)] for index in range(16)], process
        written = files_in(together)
        assert len(written) == 16 + 3, process  # a loader run writes two files
        for name, data in written.items():
            index = name.split(".")[0].split("_")[0]
            suffix = name[len(index):]
            assert data == alone_files[f"{int(index) % len(jobs)}{suffix}"], (process, name)
