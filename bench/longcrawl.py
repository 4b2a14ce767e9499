#!/usr/bin/env python3
"""Long crawl: one job over a generated site of N pages (default 100,000), run by hand.

    longcrawl.py [N]

The program runs in console batch mode with its default options and log levels
(only the data directory is given), against nginx on 127.0.0.1. The first run
must finish with every page and image of the site stored once and byte for byte;
its time and peak resident memory are printed. A second run is stopped with
Ctrl+C (SIGINT, the Stop button of the console) halfway through the first run's time, and must end
within a second with what it stored so far intact. Build the program first
(./run.sh builds build/; QUILLOMAT names another binary, QUILL_BUILD_DIR another
build directory).
"""
import collections
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import program  # noqa: E402
import sitegen  # noqa: E402
from crawl_bench import peak_memory, start_nginx  # noqa: E402


def site_files(root):
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            files[os.path.relpath(path, root)] = path
    return files


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def start(binary, port, cwd):
    os.makedirs(cwd)
    env = program.console_env(XDG_CONFIG_HOME=os.path.join(cwd, "config"))
    argv = [binary, "-T" + os.path.join(cwd, "data"), "http://127.0.0.1:%d/index.html" % port]
    out = open(os.path.join(cwd, "output.txt"), "wb")
    return subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT), out


def messages(cwd):
    with open(os.path.join(cwd, "output.txt"), "rb") as out:
        return [line[10:].decode("latin-1") for line in out.read().splitlines()]


def full_run(binary, port, site, work):
    cwd = os.path.join(work, "full")
    started = time.monotonic()
    child, out = start(binary, port, cwd)
    peak = 0
    while child.poll() is None:
        peak = peak_memory(child.pid, peak)
        time.sleep(0.05)
    elapsed = time.monotonic() - started
    out.close()
    lines = messages(cwd)
    tried = collections.Counter(line[len("Trying '"):-len("'...")] for line in lines
                                if line.startswith("Trying '"))
    expected = site_files(site)
    stored = site_files(os.path.join(cwd, "data", "127.0.0.1"))
    missing = sorted(set(expected) - set(stored))
    extra = sorted(set(stored) - set(expected))
    differing = [name for name in expected if name in stored
                 and not same_bytes(expected[name], stored[name])]
    print("full run: exit %d, %.1f s, %.0f items/s, peak resident memory %d KB (%.1f MB)"
          % (child.returncode, elapsed, len(tried) / elapsed, peak, peak / 1024))
    print("  site %d files; stored %d; missing %d; not in the site %d; differing %d"
          % (len(expected), len(stored), len(missing), len(extra), len(differing)))
    print("  URLs tried %d, tried more than once %d; \"Done.\" %d; log lines %d"
          % (len(tried), sum(1 for n in tried.values() if n > 1), lines.count("Done."),
             len(lines)))
    for name in (missing + extra + differing)[:10]:
        print("  e.g. " + name)
    ok = (child.returncode == 0 and not missing and not extra and not differing
          and lines.count("Done.") == 1 and all(n == 1 for n in tried.values()))
    return ok, elapsed


def stopped_run(binary, port, site, work, after):
    cwd = os.path.join(work, "stopped")
    child, out = start(binary, port, cwd)
    time.sleep(after)
    if child.poll() is not None:
        print("stopped run: ended before the Stop")
        return False
    stopped = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    ended = time.monotonic() - stopped
    out.close()
    lines = messages(cwd)
    expected = site_files(site)
    stored = site_files(os.path.join(cwd, "data", "127.0.0.1"))
    # The item in transfer at the Stop may be cut; every other one is whole.
    differing = [name for name in stored if name not in expected
                 or not same_bytes(expected[name], stored[name])]
    print("stopped run: Stop after %.1f s; ended %.3f s later with exit %d; %d items stored, "
          "%d of them not whole; last line %r"
          % (after, ended, child.returncode, len(stored), len(differing),
             lines[-1] if lines else ""))
    return ended <= 1.0 and child.returncode == 0 and len(differing) <= 1


def main():
    binary = program.binary()
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    work = tempfile.mkdtemp(prefix="quill-longcrawl-")
    try:
        site = os.path.join(work, "site")
        pages, images, size = sitegen.generate(site, count)
        print("site: %d pages, %d images, %d bytes; nginx on 127.0.0.1" % (pages, images, size))
        server, port = start_nginx(work, site)
        try:
            full_ok, elapsed = full_run(binary, port, site, work)
            stop_ok = stopped_run(binary, port, site, work, after=elapsed / 2)
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("long crawl: %s" % ("passed" if full_ok and stop_ok else "FAILED"))
    sys.exit(0 if full_ok and stop_ok else 1)


if __name__ == "__main__":
    main()
