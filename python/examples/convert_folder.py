#!/usr/bin/env python3
"""Converts every file of a folder with drelvik, on a Dask cluster.

    convert_folder.py DIR OUTDIR [--format raw|elf|ihex|srec] [--scheduler ADDRESS]
                      [--workers N] [--threads N]

Each file DIR/NAME becomes OUTDIR/NAME.raw (.elf, .hex, .srec). Without --scheduler a
LocalCluster of N worker processes (default: one per CPU), each running --threads files
at once (default 1; a run gives the GIL up, so threads work in parallel), runs on this
machine; with it the files go to an existing cluster, for example one started with

    dask scheduler                      # on one machine; prints tcp://HOST:8786
    dask worker tcp://HOST:8786         # on each machine that takes a share

(the workers need the drelvik module, and DIR and OUTDIR at the same paths, e.g. on a
shared disk). Dask's progress bar goes to stderr; stdout gets one JSON line per file:
drelvik's report (Report.to_dict(), as drelvik-cli --json prints it), its "error" set
when the run ended in one. The exit status is 0 when every file was written, 1 when not.
"""

import argparse
import contextlib
import json
import os
import sys

import drelvik
from dask.distributed import Client, LocalCluster, progress


def convert(path, outdir, fmt):
    """One file, on a worker: its drelvik.Report, which travels back as it is."""
    name = os.path.basename(path)
    output = os.path.join(outdir, name + drelvik.FORMAT_ENDINGS[fmt])
    try:
        return drelvik.run(path, output, format=fmt)
    except drelvik.RunError as error:
        return error.report


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir", help="the folder whose files are converted")
    parser.add_argument("outdir", help="where the outputs go (made when missing)")
    parser.add_argument("--format", choices=list(drelvik.FORMAT_ENDINGS), default="raw",
                        help="what each output holds, as drelvik-cli --format (default raw)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://HOST:8786); default: a local cluster")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes of the local cluster (default: one per CPU)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads of each worker process of the local cluster (default 1)")
    args = parser.parse_args(argv)

    names = sorted(os.listdir(args.dir))
    paths = [os.path.abspath(os.path.join(args.dir, name)) for name in names]
    paths = [path for path in paths if not os.path.isdir(path)]
    outdir = os.path.abspath(args.outdir)
    os.makedirs(outdir, exist_ok=True)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        futures = client.map(convert, paths, outdir=outdir, fmt=args.format, pure=False)
        with contextlib.redirect_stdout(sys.stderr):
            progress(futures)
        reports = client.gather(futures)

    for report in reports:
        print(json.dumps(report.to_dict()))
    return 0 if all(report.exit_status == 0 for report in reports) else 1


if __name__ == "__main__":
    sys.exit(main())
