"""Resuming a cut body: a 1 GiB file from nginx, the first run stopped (SIGTERM)
once 60% of it have arrived, the second run asking for the rest.

Goals: the second run moves at most 45% of the file, in one Range request
answered 206, and the stored file is byte for byte the served one (sha256).

    python3 bench/range_resume.py [MiB]     (1024 by default)
"""
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import accesslog
import program
from crawl_bench import TYPES, start_nginx

STOP_AT = 0.60
GOAL = 0.45
# nginx sends at this rate, so that the first run is stopped near 60% and not
# well past it: a loopback transfer would take a fraction of a second.
RATE = "256m"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_file(path, size):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            block = os.urandom(min(left, 4 << 20))
            out.write(block)
            left -= len(block)


def received(data):
    """What has come of the body so far: its part file in the state folder."""
    return sum(os.path.getsize(p)
               for p in glob.glob(os.path.join(data, ".quillomat", "parts", "part.*")))


def log_lines(log):
    with open(log.path, "rb") as text:
        text.seek(log.offset)
        return [line.split() for line in text.read().decode("latin-1").splitlines()]


def run(work, url, stop_at=None):
    """One run of the program; with `stop_at`, SIGTERM once that many bytes have come."""
    args = [program.binary(), "-N1", "-Y0", "-Tdata"] + program.args() + [url]
    child = subprocess.Popen(args, cwd=work, env=program.console_env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    started = time.time()
    if stop_at is not None:
        while child.poll() is None and received(os.path.join(work, "data")) < stop_at:
            time.sleep(0.005)
        child.send_signal(signal.SIGTERM)
    child.wait(timeout=600)
    return time.time() - started


def main():
    size = (int(sys.argv[1]) if len(sys.argv) > 1 else 1024) << 20
    work = tempfile.mkdtemp(prefix="range-resume-")
    os.chmod(work, 0o755)
    server = None
    try:
        www = os.path.join(work, "www")
        os.mkdir(www)
        os.chmod(www, 0o755)
        served = os.path.join(www, "big.bin")
        write_file(served, size)
        os.chmod(served, 0o644)
        served_sum = sha256(served)
        log_path = os.path.join(work, "access.log")
        http = accesslog.directives(log_path) + TYPES + "  limit_rate %s;\n" % RATE
        server, port = start_nginx(work, www, http=http)
        url = "http://127.0.0.1:%d/big.bin" % port
        data = os.path.join(work, "data")

        first_log = accesslog.Log(log_path)
        first_wall = run(work, url, stop_at=int(size * STOP_AT))
        first = first_log.counts()
        bodies = glob.glob(os.path.join(data, ".quillomat", "bodies", "*"))
        kept = sum(os.path.getsize(p) for p in bodies)
        stored = os.path.join(data, "127.0.0.1", "big.bin")
        under_name = os.path.exists(stored)

        second_log = accesslog.Log(log_path)
        second_wall = run(work, url)
        second = second_log.counts()
        lines = log_lines(second_log)
        ranged = [f for f in lines if f[1] == "206"]
        identical = os.path.exists(stored) and sha256(stored) == served_sum
        left = glob.glob(os.path.join(data, ".quillomat", "bodies", "*"))
    finally:
        if server is not None:
            server.terminate()
            server.wait()

    share = second["bytes"] / size
    print("file: %d MiB from nginx on 127.0.0.1 (limit_rate %s)" % (size >> 20, RATE))
    print("first run:  %.2f s, %d bytes sent, stopped with %d bytes kept (%.1f%%), "
          "%s under the item's name" % (first_wall, first["bytes"], kept, 100.0 * kept / size,
                                        "something" if under_name else "nothing"))
    print("second run: %.2f s, %d request(s), %d answered 206, %d bytes sent (%.1f%% of the file)"
          % (second_wall, second["requests"], len(ranged), second["bytes"], 100.0 * share))
    print("result: sha256 %s, kept bodies left: %d" % ("identical" if identical else "DIFFERENT",
                                                        len(left)))
    goals = [
        ("nothing under the item's name after the stop", not under_name),
        ("second run: one request, answered 206", second["requests"] == 1 and len(ranged) == 1),
        ("second run: at most %d%% of the file" % (GOAL * 100), share <= GOAL),
        ("stored file identical to the served one", identical),
    ]
    for goal, met in goals:
        print("  %s: %s" % (goal, "met" if met else "NOT met"))
    shutil.rmtree(work, ignore_errors=True)
    return 0 if all(met for _, met in goals) else 1


if __name__ == "__main__":
    sys.exit(main())
