#!/usr/bin/env python3
"""Peak memory of a console crawl: the program and Wget mirror the same generated site
in one run, side by side (the crawl of crawl_bench.py).

    crawl_memory.py [N]    N pages (default 10000)

Goal: the program's peak resident memory is at most Wget's. A console batch maps no
part of Qt (the window's view is a module loaded only when a window is shown), so
the figure is the engine's own.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import crawl_bench  # noqa: E402
import program  # noqa: E402


def main():
    binary = program.binary()
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    runs = crawl_bench.crawl(binary, count, wget=True)
    for name, elapsed, peak, pages, _ in runs:
        print("%-22s peak memory %6d KB  %6d pages stored  %7.2f s" % (name, peak, pages, elapsed))
    ours = runs[0][2]
    least = min(run[2] for run in runs[1:])
    print("quillomat / wget peak memory: %.2f (goal: at most 1.00)" % (ours / least))


if __name__ == "__main__":
    main()
