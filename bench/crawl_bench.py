#!/usr/bin/env python3
"""Crawl benchmark: the program and GNU Wget mirroring the same generated site from nginx.

    crawl_bench.py [N]           N pages (default 10000): pages per second of each run
    crawl_bench.py --linearity   the program's time per page at 5,000 and at 50,000 pages
    crawl_bench.py --requisites [N]  the program without and with page requisites (-P)
    crawl_bench.py --cpu [N]     wall and processor time: pinned to one CPU beside Wget
                                 without keep-alive, on all CPUs beside Wget2 with one thread
    crawl_bench.py --versus [R]  this build and QUILL_BASE_BUILD_DIR's, R runs each (default 5)
                                 alternating on one site: the median wall and processor time
    crawl_bench.py --wget2 [R]   the program and Wget2 with one thread, R runs each (default 3)
                                 alternating on one site: the median processor time
    crawl_bench.py --slots [R]   the program with -N1 and with -N16, R runs each (default 3)
                                 alternating on one site: the processor time per item
    crawl_bench.py --rerun [R]   the program with -N8 and Wget2 with 8 threads, each run
                                 twice into one directory (the second time every item is
                                 unchanged), R times each (default 3): the re-runs' wall

The program runs in console batch mode (-Ld, images on) with its output sent to a
file; Wget runs "wget -r -l inf -np" once with and once without keep-alive. The
program's default is four persistent HTTP/1.1 connections; QUILL_ARGS=-N0 gives
the classic mode, one HTTP/1.0 connection per item, whose equal is Wget without
keep-alive. Build the program first (./run.sh builds build/; QUILLOMAT names
another binary, QUILL_BUILD_DIR another build directory; QUILL_ARGS adds options,
e.g. QUILL_ARGS=-N0).
"""
import collections
import contextlib
import os
import signal
import shutil
import statistics
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accesslog  # noqa: E402
import packages  # noqa: E402
import program  # noqa: E402
import sitegen  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The --cpu runs pin the client to this CPU and nginx to others, so the client
# does not share its processor with the server.
CLIENT_CPU = "0"


def server_cpus():
    others = sorted(os.sched_getaffinity(0) - {int(CLIENT_CPU)})
    return ",".join(str(cpu) for cpu in others[:2]) or CLIENT_CPU


# The http block's settings besides the temporary paths and the server.
TYPES = "  types { text/html html; image/gif gif; }\n"
PLAIN_HTTP = "  access_log off;\n" + TYPES


def start_nginx(work, root, pin=False, http=PLAIN_HTTP, server_lines=""):
    """nginx serving `root` on a free port of 127.0.0.1: the process and the port. `http`
    holds the http block's settings, `server_lines` lines added to the server block."""
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    temp = "".join("  %s_temp_path %s/%s;\n" % (k, work, k)
                   for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(conf, "w") as out:
        out.write(("user root;\n" if os.geteuid() == 0 else "")
                  + "daemon off;\nworker_processes 2;\npid %s/nginx.pid;\n" % work
                  + "error_log %s/error.log;\nevents { worker_connections 1024; }\n" % work
                  + "http {\n" + http + temp
                  + "  server {\n    listen 127.0.0.1:%d;\n    server_name 127.0.0.1;\n" % port
                  + "    root %s;\n    index index.html;\n" % root + server_lines + "  }\n}\n")
    pinned = ["taskset", "-c", server_cpus()] if pin else []
    server = subprocess.Popen(pinned + ["nginx", "-p", work, "-c", conf, "-e", work + "/error.log"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, port
        except OSError:
            if time.time() > deadline or server.poll() is not None:
                sys.exit("nginx did not start (see %s/error.log)" % work)
            time.sleep(0.05)


def time_wait_count(port):
    """Connections of the server's port that the kernel still keeps in TIME_WAIT."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if fields[3] == "06" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        count += 1
        except OSError:
            pass
    return count


def settle(port):
    """Waits (at most about a minute) until the connections of the run before have left
    TIME_WAIT: thousands of them make every connect of the next run search for a free
    port, so each run starts from the same state."""
    deadline = time.time() + 90
    while time_wait_count(port) > 100 and time.time() < deadline:
        time.sleep(1)


def peak_memory(pid, last):
    """The peak resident memory (KB) of a running process, as the kernel has it so far."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return last


def watched(argv, cwd, env=None, stop_when=None):
    """Runs `argv` in `cwd` (its output to output.txt) and samples its peak resident memory
    (KB) from the running process: the rusage of a child started from here would count this
    interpreter's memory, which the child inherits until it executes the program. With
    `stop_when`, SIGKILLs it once that answers true. Wall seconds, peak, processor seconds
    (user + system), exit code, and whether it was killed."""
    killed = False
    with open(os.path.join(cwd, "output.txt"), "wb") as out:
        started = time.monotonic()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT)
        peak = 0
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid == child.pid:
                break
            peak = peak_memory(child.pid, peak)
            if stop_when is not None and not killed and stop_when():
                os.kill(child.pid, signal.SIGKILL)
                killed = True
            time.sleep(0.01)
        elapsed = time.monotonic() - started
    return elapsed, peak, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), killed


def timed(argv, cwd, env=None):
    """Wall time, peak resident memory (KB) and processor time (user + system seconds)
    of one run, which must succeed."""
    elapsed, peak, cpu, code, _ = watched(argv, cwd, env)
    if code not in (0, 8):  # Wget says 8 for any 404
        sys.exit("%s failed with %d" % (argv[0], code))
    return elapsed, peak, cpu


def count_pages(directory):
    return sum(1 for _, _, files in os.walk(directory) for f in files if f.endswith(".html"))


# The program's options in every crawl: each item retrieved, whatever is stored.
CRAWL_OPTIONS = ["-Ld", "-I", "-A-", "-U-"]


def run_program(binary, port, work, name, pin=None, extra=(), options=CRAWL_OPTIONS):
    """One crawl of the program into the directory `name` (made if missing); `pin`
    names the CPUs it may run on (all when none), `extra` are options added to the
    usual ones."""
    cwd = os.path.join(work, name)
    os.makedirs(cwd, exist_ok=True)
    env = program.console_env()
    argv = [binary, *options, *program.args(), *extra,
            "-T" + os.path.join(cwd, "mirror"),
            "http://127.0.0.1:%d/index.html" % port]
    if pin is not None:
        argv = ["taskset", "-c", pin] + argv
    elapsed, peak, cpu = timed(argv, cwd, env)
    return elapsed, peak, count_pages(os.path.join(cwd, "mirror")), cpu


def run_wget(port, work, name, keep_alive, pin=None, program="wget", options=()):
    cwd = os.path.join(work, name)
    os.makedirs(cwd, exist_ok=True)
    argv = [program] + list(options) + ["-r", "-l", "inf", "-np", "-nv", "-P",
                                        os.path.join(cwd, "mirror"),
                                        "http://127.0.0.1:%d/index.html" % port]
    if not keep_alive:
        argv.insert(1, "--no-http-keep-alive")
    if pin is not None:
        argv = ["taskset", "-c", pin] + argv
    elapsed, peak, cpu = timed(argv, cwd)
    return elapsed, peak, count_pages(os.path.join(cwd, "mirror")), cpu


@contextlib.contextmanager
def serving(count, pin=False, logged=False):
    """A generated site of `count` pages served by nginx, for as long as the block runs:
    the work directory, the port and the access log (None unless `logged`)."""
    work = tempfile.mkdtemp(prefix="quill-crawl-")
    try:
        site = os.path.join(work, "site")
        sitegen.generate(site, count)
        log = os.path.join(work, "access.log") if logged else None
        http = TYPES + accesslog.directives(log) if logged else PLAIN_HTTP
        server, port = start_nginx(work, site, pin=pin, http=http)
        try:
            yield work, port, log
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def crawl(binary, count, wget, requisites=False):
    with serving(count) as (work, port, _):
        settle(port)
        runs = [("quillomat",) + run_program(binary, port, work, "program")]
        if requisites:
            settle(port)
            runs.append(("quillomat -P",) + run_program(binary, port, work, "requisites",
                                                        extra=["-P"]))
        if wget:
            settle(port)
            runs.append(("wget, no keep-alive",) + run_wget(port, work, "wget1", False))
            settle(port)
            runs.append(("wget, keep-alive",) + run_wget(port, work, "wget2", True))
    return runs


def cpu_runs(binary, base, count):
    """The --cpu runs, each after the one before has settled. `base` is another build
    of the program to run beside this one (none: only this one)."""
    programs = [("quillomat", binary)] + ([("base", base)] if base else [])
    runs = []
    with serving(count, pin=True) as (work, port, _):
        plan = []
        for name, path in programs:
            plan.append(("%s, CPU %s" % (name, CLIENT_CPU), lambda d, p=path:
                         run_program(p, port, work, d, pin=CLIENT_CPU)))
        plan.append(("wget no keep-alive, CPU %s" % CLIENT_CPU, lambda d:
                     run_wget(port, work, d, False, pin=CLIENT_CPU)))
        for name, path in programs:
            plan.append(("%s, all CPUs" % name, lambda d, p=path: run_program(p, port, work, d)))
        plan.append(("wget2 --max-threads=1", lambda d:
                     run_wget(port, work, d, True, program="wget2",
                              options=["--max-threads=1"])))
        for index, (name, run) in enumerate(plan):
            settle(port)
            runs.append((name,) + run("run%d" % index))
    print("site: %d pages of about 2 KB, nginx on 127.0.0.1 (CPUs %s)" % (count, server_cpus()))
    for name, elapsed, peak, pages, cpu in runs:
        print("%-28s %7.2f s wall  %6.2f s CPU (user+sys)  %6d pages stored  peak %6d KB" %
              (name, elapsed, cpu, pages, peak))
    by_name = {run[0]: run for run in runs}
    pinned = by_name["quillomat, CPU %s" % CLIENT_CPU][1]
    wget_pinned = by_name["wget no keep-alive, CPU %s" % CLIENT_CPU][1]
    cpu = by_name["quillomat, all CPUs"][4]
    wget2_cpu = by_name["wget2 --max-threads=1"][4]
    print("one CPU: quillomat %.2f s, wget %.2f s: %s" %
          (pinned, wget_pinned, "met" if pinned <= wget_pinned else "NOT met"))
    print("all CPUs: quillomat %.2f s CPU, wget2 %.2f s CPU: %s" %
          (cpu, wget2_cpu, "met" if cpu <= wget2_cpu else "NOT met"))
    if base:
        wall, base_wall = by_name["quillomat, all CPUs"][1], by_name["base, all CPUs"][1]
        print("all CPUs: quillomat %.2f s wall, base %.2f s wall: %s" %
              (wall, base_wall, "met" if wall <= base_wall else "NOT met"))


def alternating_runs(runs, rounds, count, logged=False):
    """Each of `runs` (name: a function of the port, the work directory and a directory
    name that runs a client on the site) in turn, `rounds` times, on one generated site
    of `count` pages, each run after the one before has settled: per name, the
    (wall, CPU, the access log's counts or None unless `logged`) of each run."""
    times = {name: [] for name in runs}
    with serving(count, logged=logged) as (work, port, log):
        for round_ in range(rounds):
            for name, run in runs.items():
                settle(port)
                part = accesslog.Log(log) if logged else None
                elapsed, _, pages, cpu = run(port, work, "%s%d" % (name, round_))
                if pages != count:
                    sys.exit("%s stored %d pages of %d" % (name, pages, count))
                times[name].append((elapsed, cpu, part.counts() if part else None))
    return times


def versus_runs(binary, base, rounds, count=10000):
    """This build and the base build, one after the other `rounds` times on one site,
    each run after the one before has settled: the medians of wall and processor time."""
    times = alternating_runs(
        {"quillomat": lambda port, work, d: run_program(binary, port, work, d),
         "base": lambda port, work, d: run_program(base, port, work, d)}, rounds, count)
    medians = {}
    for name, runs in times.items():
        wall = statistics.median(run[0] for run in runs)
        cpu = statistics.median(run[1] for run in runs)
        medians[name] = (wall, cpu)
        print("%-10s median of %d: %6.3f s wall  %6.3f s CPU   (walls %s)" %
              (name, rounds, wall, cpu, " ".join("%.3f" % run[0] for run in runs)))
    for index, what in ((0, "wall"), (1, "CPU")):
        ratio = medians["quillomat"][index] / medians["base"][index]
        print("%s: quillomat / base = %.3f: %s" %
              (what, ratio, "within 3%" if ratio <= 1.03 else "NOT within 3%"))


# The program's processor time over that of Wget2 with one thread, on the same crawl.
WGET2_CPU_GOAL = 0.9


def wget2_runs(binary, rounds, count=10000):
    """The program and "wget2 --max-threads=1" (one keep-alive connection) in turn,
    `rounds` times each on one site, each run after the one before has settled: the
    medians of wall and processor time of each, and the program's CPU over Wget2's."""
    packages.ensure(["wget2"])
    times = alternating_runs(
        {"quillomat": lambda port, work, d: run_program(binary, port, work, d),
         "wget2": lambda port, work, d: run_wget(port, work, d, True, program="wget2",
                                                 options=["--max-threads=1"])},
        rounds, count)
    names = {"quillomat": command(CRAWL_OPTIONS, []),
             "wget2": "wget2 --max-threads=1 -r -l inf -np"}
    print("site: %d pages of about 2 KB, nginx on 127.0.0.1; median of %d runs each"
          % (count, rounds))
    print("| client | wall s | CPU s (user+sys) | CPU of the runs |")
    print("|---|---|---|---|")
    medians = {}
    for name, results in times.items():
        medians[name] = statistics.median(cpu for _, cpu, _ in results)
        print("| `%s` | %.2f | %.2f | %s |"
              % (names[name], statistics.median(wall for wall, _, _ in results), medians[name],
                 " ".join("%.2f" % cpu for _, cpu, _ in results)))
    ratio = medians["quillomat"] / medians["wget2"]
    print("CPU: quillomat / wget2 = %.2f (goal: at most %.1f): %s"
          % (ratio, WGET2_CPU_GOAL, "met" if ratio <= WGET2_CPU_GOAL else "NOT met"))


# -N16's processor time per item over -N1's, on the same crawl.
SLOTS_GOAL = 1.1


def slots_runs(binary, rounds, count=10000):
    """The program with one slot and with sixteen in turn, `rounds` times each on one
    site: the median processor time per item (request) of each, and their ratio."""
    slots = ("-N1", "-N16")
    times = alternating_runs(
        {n: lambda port, work, d, n=n: run_program(binary, port, work, d, extra=[n])
         for n in slots}, rounds, count, logged=True)
    print("site: %d pages of about 2 KB, nginx on 127.0.0.1; median of %d runs each"
          % (count, rounds))
    print("| client | items | connections | wall s | CPU s (user+sys) | CPU per item, µs "
          "| CPU of the runs |")
    print("|---|---|---|---|---|---|---|")
    per_item = {}
    for name, results in times.items():
        per_item[name] = statistics.median(cpu / log["requests"] for _, cpu, log in results)
        print("| `%s` | %s | %s | %.2f | %.2f | %.1f | %s |"
              % (command(CRAWL_OPTIONS, [name]), spread(log["requests"] for _, _, log in results),
                 spread(log["connections"] for _, _, log in results),
                 statistics.median(wall for wall, _, _ in results),
                 statistics.median(cpu for _, cpu, _ in results), per_item[name] * 1e6,
                 " ".join("%.2f" % cpu for _, cpu, _ in results)))
    ratio = per_item["-N16"] / per_item["-N1"]
    print("CPU per item: -N16 / -N1 = %.2f (goal: at most %.1f): %s"
          % (ratio, SLOTS_GOAL, "met" if ratio <= SLOTS_GOAL else "NOT met"))


# The re-run's wall over the first run's, and over Wget2's re-run with -N.
RERUN_GOAL = 0.5
RERUN_WGET2_GOAL = 1.0
# Retrieving only the items modified since the stored copy is the program's default.
RERUN_OPTIONS = ["-Ld", "-I", "-A-", "-N8"]
RERUN_WGET2 = ["--max-threads=8"]


def rerun_runs(binary, rounds, count=10000):
    """The program and Wget2 each crawl the site into a fresh directory and then again
    over what they stored, where every item is unchanged, `rounds` times each: the
    medians of each run and the goals of the re-runs."""
    packages.ensure(["wget2"])

    def quill(port, work, d, again):
        return run_program(binary, port, work, d, options=RERUN_OPTIONS)

    def wget2(port, work, d, again):
        return run_wget(port, work, d, True, program="wget2",
                        options=RERUN_WGET2 + (["-N"] if again else []))

    clients = {"quillomat": quill, "wget2": wget2}
    results = {}
    with serving(count, logged=True) as (work, port, log):
        for round_ in range(rounds):
            for name, run in clients.items():
                for again in (False, True):
                    settle(port)
                    part = accesslog.Log(log)
                    elapsed, _, pages, cpu = run(port, work, "%s%d" % (name, round_), again)
                    if pages != count:
                        sys.exit("%s stored %d pages of %d" % (name, pages, count))
                    results.setdefault((name, again), []).append((elapsed, cpu, part.counts()))
    names = {("quillomat", False): "`%s`" % command(RERUN_OPTIONS, []),
             ("quillomat", True): "`%s`, again" % command(RERUN_OPTIONS, []),
             ("wget2", False): "`wget2 %s -r -l inf -np`" % " ".join(RERUN_WGET2),
             ("wget2", True): "`wget2 %s -N -r -l inf -np`, again" % " ".join(RERUN_WGET2)}
    print("site: %d pages of about 2 KB, nginx on 127.0.0.1; median of %d runs each"
          % (count, rounds))
    print("| client | requests | 304s | If-Modified-Since | If-None-Match | methods | connections "
          "| wall s | CPU s (user+sys) |")
    print("|---|---|---|---|---|---|---|---|---|")
    wall = {}
    for key, runs in results.items():
        logs = [log for _, _, log in runs]
        wall[key] = statistics.median(w for w, _, _ in runs)
        methods = collections.Counter()
        for log in logs:
            methods.update(log["methods"])
        print("| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f |"
              % (names[key],
                 spread(g["requests"] for g in logs), spread(g["304"] for g in logs),
                 spread(g["if_modified_since"] for g in logs),
                 spread(g["if_none_match"] for g in logs),
                 ", ".join("%s %d" % (m, n // len(logs)) for m, n in sorted(methods.items())),
                 spread(g["connections"] for g in logs), wall[key],
                 statistics.median(c for _, c, _ in runs)))
    ratio = wall[("quillomat", True)] / wall[("quillomat", False)]
    print("wall: quillomat's re-run / its first run = %.2f (goal: at most %.1f): %s"
          % (ratio, RERUN_GOAL, "met" if ratio <= RERUN_GOAL else "NOT met"))
    ratio = wall[("quillomat", True)] / wall[("wget2", True)]
    print("wall: quillomat's re-run / wget2 -N's = %.2f (goal: at most %.1f): %s"
          % (ratio, RERUN_WGET2_GOAL, "met" if ratio <= RERUN_WGET2_GOAL else "NOT met"))


def command(options, extra):
    """The program's command line in a table: its options, then QUILL_ARGS, then `extra`."""
    return " ".join(["quillomat"] + options + program.args() + extra)


def spread(values):
    values = sorted(set(values))
    return str(values[0]) if len(values) == 1 else "%d–%d" % (values[0], values[-1])


def main():
    binary = program.binary()
    if len(sys.argv) > 1 and sys.argv[1] in ("--slots", "--rerun"):
        run = slots_runs if sys.argv[1] == "--slots" else rerun_runs
        run(binary, int(sys.argv[2]) if len(sys.argv) > 2 else 3)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--versus":
        base = os.environ.get("QUILL_BASE_BUILD_DIR")
        if not base:
            sys.exit("--versus needs QUILL_BASE_BUILD_DIR")
        versus_runs(binary, os.path.join(os.path.abspath(base), "quillomat"),
                    int(sys.argv[2]) if len(sys.argv) > 2 else 5)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--wget2":
        wget2_runs(binary, int(sys.argv[2]) if len(sys.argv) > 2 else 3)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--cpu":
        base = os.environ.get("QUILL_BASE_BUILD_DIR")
        if base:
            base = os.path.join(os.path.abspath(base), "quillomat")
        cpu_runs(binary, base, int(sys.argv[2]) if len(sys.argv) > 2 else 10000)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--linearity":
        per_page = {}
        for count in (5000, 50000):
            name, elapsed, peak, pages, _ = crawl(binary, count, wget=False)[0]
            per_page[count] = elapsed / count
            print("N = %6d: %7.2f s, %6.1f pages/s, %.3f ms per page, %d pages stored, "
                  "peak %d KB" % (count, elapsed, count / elapsed, per_page[count] * 1000,
                                  pages, peak))
        ratio = per_page[50000] / per_page[5000]
        print("time per page at 50,000 / at 5,000: %.2f (goal: at most 1.2)" % ratio)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--requisites":
        count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
        runs = crawl(binary, count, wget=False, requisites=True)
        for name, elapsed, peak, pages, cpu in runs:
            print("%-22s %7.2f s  %6.2f s CPU  %7.1f pages/s  %6d pages stored  peak memory %6d KB"
                  % (name, elapsed, cpu, count / elapsed, pages, peak))
        print("time with -P / without: %.2f wall, %.2f CPU (goal: at most 1.2)" %
              (runs[1][1] / runs[0][1], runs[1][4] / runs[0][4]))
        return
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    runs = crawl(binary, count, wget=True)
    print("site: %d pages of about 2 KB, %d images, nginx on 127.0.0.1" %
          (count, (count - 1 + 99) // 100))
    for name, elapsed, peak, pages, _ in runs:
        print("%-22s %7.2f s  %7.1f pages/s  %6d pages stored  peak memory %6d KB" %
              (name, elapsed, count / elapsed, pages, peak))
    ours = runs[0][1]
    for name, elapsed, _, _, _ in runs[1:]:
        print("quillomat / %-20s %.2f times the pages per second" % (name, elapsed / ours))


if __name__ == "__main__":
    main()
