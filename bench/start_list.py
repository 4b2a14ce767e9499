#!/usr/bin/env python3
"""The start of a job of a million start URLs: how soon the first request leaves, and the
peak memory of the run.

    start_list.py [N] [--first K]   N URLs in a list file (default 1,000,000); with K,
                                    the run is stopped (SIGKILL) once K requests are logged

nginx on 127.0.0.1 answers every path with the same small page without links
(`return 200`), so no site is written and each item costs the server next to nothing.
The list file holds N URLs of distinct paths, /l/d<i / 1000>/p<i>.html, one a line;
the program runs `quillomat -Ld -T<dir> $QUILL_ARGS @list` in console batch mode.
nginx logs each request with its time ($msec): the first request's time, less the
moment the program was started, is the time to the first request.

Goals: the first request within 2 seconds of the start, whatever N; peak resident
memory over the run (or, with --first, until it is stopped) at most 64 MB. Exit code
1 when a goal is not met.
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import crawl_bench  # noqa: E402
import million_crawl  # noqa: E402
import program  # noqa: E402

FIRST_REQUEST_GOAL = 2.0
MEMORY_GOAL_KB = 64 * 1024
PAGE = "<html><head><title>Item</title></head><body><p>An item of the list.</p></body></html>\\n"
SERVER = '    location / { default_type text/html; return 200 "%s"; }\n' % PAGE


def write_list(path, port, count):
    with open(path, "w") as out:
        for start in range(0, count, 10000):
            out.write("".join("http://127.0.0.1:%d/l/d%d/p%d.html\n" % (port, i // 1000, i)
                              for i in range(start, min(count, start + 10000))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("urls", nargs="?", type=int, default=1000000)
    parser.add_argument("--first", type=int, default=0, metavar="K",
                        help="stop the run once K requests are logged")
    options = parser.parse_args()
    binary = program.binary()
    work = tempfile.mkdtemp(prefix="quill-startlist-")
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    log = os.path.join(work, "access.log")
    http = (crawl_bench.TYPES + million_crawl.LOG_FORMAT
            + "  access_log %s million;\n" % log)
    server, port = crawl_bench.start_nginx(work, empty, http=http, server_lines=SERVER)
    try:
        listing = os.path.join(work, "urls.txt")
        write_list(listing, port, options.urls)
        mirror = os.path.join(work, "run", "mirror")
        argv = [binary, "-Ld", "-T" + mirror, *program.args(), "@" + listing]
        requests = million_crawl.Requests(log)
        started = time.time()
        elapsed, peak, cpu, code, stopped = million_crawl.run(
            argv, os.path.join(work, "run"), program.console_env(), log,
            kill_at=options.first or None)
        count, failed, connections, first = requests.summary()
    finally:
        server.terminate()
        server.wait()
        million_crawl.remove(work)
    to_first = first - started if first is not None else None
    print("list file: %d URLs of distinct paths on nginx at 127.0.0.1 (`return 200`, a page "
          "of %d bytes without links)%s" % (options.urls, len(PAGE) - 1,
                                            "; stopped once %d requests were logged"
                                            % options.first if stopped else ""))
    print("| client | URLs | requests | first request s | wall s | CPU s | peak RSS MB | exit |")
    print("|---|---|---|---|---|---|---|---|")
    print("| `%s @list` | %d | %d%s | %s | %.2f | %.2f | %.1f | %s |"
          % (" ".join(["quillomat -Ld -T<dir>"] + program.args()), options.urls, count,
             " (%d failed)" % failed if failed else "",
             "%.3f" % to_first if to_first is not None else "none", elapsed, cpu, peak / 1024,
             "killed" if stopped else code))
    met = to_first is not None and to_first <= FIRST_REQUEST_GOAL
    print("first request: %s after the start (goal: at most %.0f s): %s"
          % ("%.3f s" % to_first if to_first is not None else "none", FIRST_REQUEST_GOAL,
             "met" if met else "NOT met"))
    ok = peak <= MEMORY_GOAL_KB
    print("peak RSS %s: %.1f MB (goal: at most %d MB): %s"
          % ("until stopped" if stopped else "over the run", peak / 1024, MEMORY_GOAL_KB // 1024,
             "met" if ok else "NOT met"))
    sys.exit(0 if met and ok else 1)


if __name__ == "__main__":
    main()
