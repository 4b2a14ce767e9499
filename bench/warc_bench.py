#!/usr/bin/env python3
"""WARC output's cost: the python3 documentation mirrored from nginx with
compression on, with and without -G, side by side.

    warc_bench.py [R]    R runs of each, alternating (default 5)

The program makes its offline copy ("quillomat -P -K -Ld URL", QUILL_ARGS after
those options) into a fresh directory, once as it is and once with -G writing
the WARC files beside it. Wall and processor time (user + system) are the
program's; the goal is at most 1.15 times each without -G. Prints a Markdown
table of the medians, the WARC bytes and the ratios; exits 1 when a goal is
not met.
"""
import glob
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import packages  # noqa: E402
import program  # noqa: E402
from crawl_bench import start_nginx, timed  # noqa: E402
from docs_bench import DOCS, http_block  # noqa: E402

GOAL = 1.15


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    binary = program.binary()
    packages.ensure(["nginx", "python3-doc"])
    work = tempfile.mkdtemp(prefix="quill-warc-")
    options = ["-P", "-K", "-Ld"] + program.args()
    runs = {"without -G": [], "with -G": []}
    warc_bytes = []
    try:
        server, port = start_nginx(work, DOCS, http=http_block(work))
        try:
            url = "http://127.0.0.1:%d/index.html" % port
            for round_ in range(rounds):
                for name in runs:
                    cwd = os.path.join(work, "run%d" % round_)
                    os.makedirs(cwd)
                    extra = ["-Gcrawl"] if name == "with -G" else []
                    argv = [binary] + options + extra + ["-Tmirror", url]
                    elapsed, _, cpu = timed(argv, cwd, program.console_env())
                    runs[name].append((elapsed, cpu))
                    if extra:
                        warc_bytes.append(sum(os.path.getsize(f) for f in
                                              glob.glob(os.path.join(cwd, "crawl-*.warc.gz"))))
                    shutil.rmtree(cwd)
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("python3 documentation (%s), nginx on 127.0.0.1 with gzip; `quillomat %s`;"
          " median of %d runs each" % (DOCS, " ".join(options), rounds))
    print("| run | wall s | CPU s |")
    print("|---|---|---|")
    medians = {}
    for name, values in runs.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        medians[name] = (wall, cpu)
        print("| %s | %.3f | %.3f |" % (name, wall, cpu))
    base, warc = medians["without -G"], medians["with -G"]
    print("WARC files: %.1f MB" % (statistics.median(warc_bytes) / 1e6))
    failed = False
    for index, what in enumerate(("wall", "CPU")):
        ratio = warc[index] / base[index]
        met = ratio <= GOAL
        failed = failed or not met
        print("  %s with -G / without: %.3f (goal <= %.2f): %s"
              % (what, ratio, GOAL, "met" if met else "NOT met"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
