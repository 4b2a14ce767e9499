#!/usr/bin/env python3
"""Offline copy: the program and Wget2 mirroring the python3 documentation from nginx
with compression on, side by side.

    docs_bench.py [R]    R runs of each, alternating (default 3)

nginx serves Debian's python3-doc tree on 127.0.0.1 and compresses HTML, style
sheets, scripts, text and SVG for the clients that ask. The program makes its
offline copy ("quillomat -P -K -Ld URL", QUILL_ARGS after those options); Wget2
runs "wget2 -r -np -p -k -l inf URL" with its default threads and its default
Accept-Encoding. Every run goes into a fresh directory. The bytes on the wire are
the server's ($bytes_sent of the access log: status lines, headers and bodies as
sent); wall and processor time (user + system) are the client's. Prints a
Markdown table of the medians and the program's figures over Wget2's.
"""
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accesslog  # noqa: E402
import packages  # noqa: E402
import program  # noqa: E402
from crawl_bench import count_pages, start_nginx, timed  # noqa: E402

DOCS = "/usr/share/doc/python3/html"
GOALS = {"bytes": 1.10, "wall": 1.00}  # the program's figure over Wget2's, at most
NUMBERS = ("requests", "connections", "failed", "bytes", "wall", "cpu", "pages")


def http_block(work):
    return ("  include /etc/nginx/mime.types;\n"
            + accesslog.directives(os.path.join(work, "access.log"))
            + "  gzip on;\n"
            "  gzip_types text/html text/css application/javascript text/plain image/svg+xml;\n")


def clients(binary, url):
    """Each client's row name and its argv for a run directory."""
    quill = ["-P", "-K", "-Ld"] + program.args()
    # Without a level, Wget2 1.99.1 takes -p as a fetch of one page and its requisites
    # and follows none of the start page's links ("page requisites + level").
    wget2 = ["-r", "-np", "-p", "-k", "-l", "inf"]
    return {
        "quillomat " + " ".join(quill):
            lambda d: [binary] + quill + ["-T" + os.path.join(d, "mirror"), url],
        "wget2 " + " ".join(wget2):
            lambda d: ["wget2"] + wget2 + ["-P", os.path.join(d, "mirror"), url],
    }


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    binary = program.binary()
    packages.ensure(["wget2", "nginx", "python3-doc"])
    work = tempfile.mkdtemp(prefix="quill-docs-")
    results = {}
    try:
        server, port = start_nginx(work, DOCS, http=http_block(work))
        try:
            runs = clients(binary, "http://127.0.0.1:%d/index.html" % port)
            for round_ in range(rounds):
                for index, (name, argv) in enumerate(runs.items()):
                    cwd = os.path.join(work, "run%d-%d" % (round_, index))
                    os.makedirs(cwd)
                    log = accesslog.Log(os.path.join(work, "access.log"))
                    elapsed, _, cpu = timed(argv(cwd), cwd, program.console_env())
                    result = log.counts()
                    result.update(wall=elapsed, cpu=cpu,
                                  pages=count_pages(os.path.join(cwd, "mirror")))
                    results.setdefault(name, []).append(result)
                    shutil.rmtree(cwd)
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print_table(results, rounds)


def print_table(results, rounds):
    print("python3 documentation (%s), nginx on 127.0.0.1 with gzip; median of %d runs each"
          % (DOCS, rounds))
    print("| client | requests | connections | pages stored | MB on the wire | wall s | CPU s |")
    print("|---|---|---|---|---|---|---|")
    medians = {}
    for name, runs in results.items():
        median = {k: statistics.median(r[k] for r in runs) for k in NUMBERS}
        medians[name] = median
        requests = "%d" % median["requests"]
        if median["failed"]:
            requests += " (%d failed)" % median["failed"]
        print("| `%s` | %s | %d | %d | %.2f | %.2f | %.2f |"
              % (name, requests, median["connections"], median["pages"], median["bytes"] / 1e6,
                 median["wall"], median["cpu"]))
    ours, theirs = list(medians.values())
    for what, goal in GOALS.items():
        ratio = ours[what] / theirs[what]
        print("%s: quillomat / wget2 = %.2f (goal: at most %.2f): %s"
              % (what, ratio, goal, "met" if ratio <= goal else "NOT met"))
    print("CPU: quillomat / wget2 = %.2f" % (ours["cpu"] / theirs["cpu"]))


if __name__ == "__main__":
    main()
