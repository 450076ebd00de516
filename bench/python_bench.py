#!/usr/bin/env python3
"""The Python module against drelvik-cli on the 1 GiB benchmark file, and runs in threads.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--runs 5]
        [--dir /var/tmp] [--cli build/release/cli/drelvik-cli]
        [--gen build/release/bench/drelvik-bench-gen] [--threads 8]

1. The large file (1 GiB of 64 KiB blocks) as a raw image: drelvik.run() in a fresh
   interpreter against drelvik-cli, alternating, `runs` times each; the median of each and
   their ratio. Target: the module at most 1.05 x drelvik-cli (the same engine, no copy
   through Python).
2. 8 files of 64 MiB: one after another against 8 threads at once (the GIL is given up
   while a run works); the ratio of the medians. No target: it depends on the machine's
   cores and disks.
3. pickle.dumps() of the report of a file of 1,000,000 blocks and as many runs of data
   (drelvik.inspect()), what crosses a process pool or a Dask cluster, in a fresh
   interpreter each round: the median time and the largest peak of memory above the
   report's. Targets: under 1 s, at most 3 x the pickle's size.
Prints PASS or FAIL per target; exits with status 1 when one is missed.
"""

import argparse
import concurrent.futures
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODULE_RUN = "import sys, drelvik; drelvik.run(sys.argv[1], sys.argv[2])"
# Prints the seconds pickle.dumps() took, the pickle's bytes and the peak resident
# memory above the report's (the interpreter's own peak before is below the report's).
MODULE_PICKLE = """
import pickle, resource, sys, time, drelvik
report = drelvik.inspect(sys.argv[1])
with open("/proc/self/statm") as statm:
    before = int(statm.read().split()[1]) * resource.getpagesize()
start = time.perf_counter()
data = pickle.dumps(report)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
assert pickle.loads(data).to_dict() == report.to_dict()
print(seconds, len(data), max(0, peak - before))
"""


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def write_threads_input(path, size_mib):
    blocks = size_mib * 16
    payload = bytes(range(256)) * 256
    header = bytearray(896)
    header[0:2] = b"\xba\xbe"
    header[11], header[12] = 0x10, 0x21
    header[744:748] = blocks.to_bytes(4, "little")
    with open(path, "wb") as out:
        out.write(header + bytes(blocks * 20))
        for index in range(blocks):
            out.write((index << 16).to_bytes(4, "little") + len(payload).to_bytes(4, "little"))
            out.write(payload)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=os.environ.get("BENCH_DIR", "/var/tmp"))
    parser.add_argument("--cli", default=str(ROOT / "build/release/cli/drelvik-cli"))
    parser.add_argument("--gen", default=str(ROOT / "build/release/bench/drelvik-bench-gen"))
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    import drelvik  # from PYTHONPATH: the build's module

    env = dict(os.environ)
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="drelvik-pybench.") as folder:
        folder = pathlib.Path(folder)
        large = folder / "large.bin"
        subprocess.run([args.gen, "large", large], check=True, stdout=subprocess.DEVNULL)
        out = folder / "out.raw"
        times = {"drelvik-cli": [], "drelvik.run()": [], "python3 -c drelvik.run": []}
        for _ in range(args.runs):
            times["drelvik-cli"].append(timed([args.cli, large, out]))
            out.unlink()
            start = time.perf_counter()
            drelvik.run(large, out)
            times["drelvik.run()"].append(time.perf_counter() - start)
            out.unlink()
            times["python3 -c drelvik.run"].append(
                timed([sys.executable, "-c", MODULE_RUN, large, out], env))
            out.unlink()
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(f"1 GiB raw image, {args.runs} alternating rounds (ms, median first):")
        for name, values in times.items():
            print(f"  {name:24} {medians[name] * 1000:6.0f}   "
                  + " ".join(f"{value * 1000:.0f}" for value in values))
        ratio = medians["drelvik.run()"] / medians["drelvik-cli"]
        whole = medians["python3 -c drelvik.run"] / medians["drelvik-cli"]
        verdict = "PASS" if ratio <= 1.05 else "FAIL"
        print(f"drelvik.run() / drelvik-cli: {ratio:.3f} (target <= 1.05) {verdict}")
        print(f"with the interpreter's start-up (python3 -c): {whole:.3f}")
        large.unlink()

        inputs = []
        for index in range(args.threads):
            path = folder / f"in{index}.bin"
            write_threads_input(path, 64)
            inputs.append(path)

        def one(index):
            drelvik.run(inputs[index], folder / f"out{index}.raw")

        sequential, parallel = [], []
        for _ in range(args.runs):
            start = time.perf_counter()
            for index in range(args.threads):
                one(index)
            sequential.append(time.perf_counter() - start)
            start = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.threads) as pool:
                list(pool.map(one, range(args.threads)))
            parallel.append(time.perf_counter() - start)
        seq, par = statistics.median(sequential), statistics.median(parallel)
        print(f"{args.threads} x 64 MiB, median of {args.runs}: one after another "
              f"{seq * 1000:.0f} ms, {args.threads} threads {par * 1000:.0f} ms, "
              f"speed-up {seq / par:.2f} on {os.cpu_count()} CPUs")
        for path in inputs:
            path.unlink()

        runs = folder / "runs.bin"
        subprocess.run([args.gen, "runs", runs, "1000000"], check=True, stdout=subprocess.DEVNULL)
        rounds = []
        for _ in range(args.runs):
            printed = subprocess.run([sys.executable, "-c", MODULE_PICKLE, runs], check=True,
                                     env=env, capture_output=True, text=True).stdout.split()
            rounds.append((float(printed[0]), int(printed[1]), int(printed[2])))
        seconds = statistics.median(each[0] for each in rounds)
        size = rounds[0][1]
        peak = max(each[2] for each in rounds)
        fast = "PASS" if seconds < 1 else "FAIL"
        small = "PASS" if peak <= 3 * size else "FAIL"
        print(f"pickle.dumps() of a report of 1000000 runs, {args.runs} rounds: median "
              f"{seconds * 1000:.0f} ms (target < 1000) {fast}; pickle {size / 2**20:.1f} MiB, "
              f"peak {peak / 2**20:.1f} MiB above the report ({peak / size:.2f} x, target <= 3) "
              f"{small}")
    return 0 if {verdict, fast, small} == {"PASS"} else 1


if __name__ == "__main__":
    sys.exit(main())
