#!/usr/bin/env python3
"""The crawl of a million pages: time per page, peak memory and the journal's size on disk,
beside Wget2, and the same crawl killed half way and taken up again.

    million_crawl.py [N] [--no-wget2]   the crawls (N pages, default 1,000,000)
    million_crawl.py --kill [N]         killed at half the pages, then run again

The site is bigsite.py's (1 to 4 KB a page, ten links each, six links deep at a million
pages), kept in its cache under /tmp, served by nginx on 127.0.0.1, which logs each
request to a file of the run's own. The program runs `quillomat -Ld -T<dir> $QUILL_ARGS
URL` in console batch mode, Wget2 `wget2 -r -np -l inf -nv -P <dir> URL` (its default
threads). The crawl directories go once each run is measured; the site stays.

The crawls: the program over a 10,000-page site of the same kind (three times: the
median), then the program and Wget2 over the N pages. Goals: the program's time per page at N at most 1.2 times that
at 10,000, its peak resident memory at N at most 64 MB, and every page stored.

--kill: the program crawls the N pages once whole; then again into a fresh directory,
killed with SIGKILL once nginx has logged half as many requests as there are pages,
and run a second time with the same command line, which takes the job up from the
journal. Goal: the tree then holds the same files with the same bytes as the whole
crawl's (sizes and SHA-256 of every file, the state folder aside).

Exit code 1 when a goal is not met.
"""
import argparse
import hashlib
import multiprocessing
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bigsite  # noqa: E402
import crawl_bench  # noqa: E402
import packages  # noqa: E402
import program  # noqa: E402

SMALL = 10000
SMALL_RUNS = 3
PER_PAGE_GOAL = 1.2
MEMORY_GOAL_KB = 64 * 1024
STATE_FOLDER = ".quillomat"
LOG_FORMAT = "  log_format million '$msec $status $connection $request_uri';\n"


class Requests:
    """The lines nginx has added to its access log since this was made."""

    def __init__(self, path):
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0
        self.read_to = self.offset
        self.count = 0

    def so_far(self):
        """The requests logged so far (reads only what came since the last call)."""
        with open(self.path, "rb") as log:
            log.seek(self.read_to)
            data = log.read()
        end = data.rfind(b"\n") + 1
        self.count += data.count(b"\n", 0, end)
        self.read_to += end
        return self.count

    def summary(self):
        """(requests, failed, connections, time of the first request) once the log is still."""
        last = -1
        while os.path.getsize(self.path) != last:
            last = os.path.getsize(self.path)
            time.sleep(0.1)
        requests = failed = 0
        first = None
        connections = set()
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            for line in log:
                fields = line.split(b" ", 3)
                requests += 1
                if first is None:
                    first = float(fields[0])
                if fields[1] >= b"400":
                    failed += 1
                connections.add(fields[2])
        return requests, failed, len(connections), first


def start_server(work, root):
    log = os.path.join(work, "access.log")
    http = crawl_bench.TYPES + LOG_FORMAT + "  access_log %s million;\n" % log
    server, port = crawl_bench.start_nginx(work, root, http=http)
    return server, port, log


def run(argv, cwd, env=None, log=None, kill_at=None):
    """Runs `argv` in `cwd` as crawl_bench.watched does; with `kill_at`, SIGKILLs it once
    `log` holds that many more requests."""
    os.makedirs(cwd, exist_ok=True)
    requests = Requests(log) if kill_at else None
    stop_when = (lambda: requests.so_far() >= kill_at) if requests else None
    return crawl_bench.watched(argv, cwd, env, stop_when)


def program_argv(binary, mirror, port):
    return [binary, "-Ld", "-T" + mirror, *program.args(), "http://127.0.0.1:%d/index.html" % port]


def program_command():
    return " ".join(["quillomat -Ld -T<dir>"] + program.args())


WGET2_OPTIONS = ["-r", "-np", "-l", "inf", "-nv"]


def remove(path):
    """Removes a tree of up to millions of files: its folders of pages (the first level
    down with 64 folders or more) by many removals at once; one alone takes minutes."""
    level = [path]
    for _ in range(4):
        below = []
        for directory in level:
            try:
                with os.scandir(directory) as entries:
                    below += [e.path for e in entries if e.is_dir(follow_symlinks=False)]
            except OSError:
                pass
        if not below:
            break
        level = below
        if len(level) >= 64:
            break
    if level != [path]:
        subprocess.run(["xargs", "-0", "-n", "8", "-P", str(os.cpu_count()), "rm", "-rf"],
                       input="\0".join(level).encode(), check=False)
    subprocess.run(["rm", "-rf", path], check=False)


def journal_figures(mirror):
    """(bytes of journal.db and its -wal, URLs in the URL lists, items) of a data directory,
    read from a copy."""
    state = os.path.join(mirror, STATE_FOLDER)
    size = 0
    copy = tempfile.mkdtemp(prefix="quill-journal-")
    try:
        for suffix in ("", "-wal"):
            path = os.path.join(state, "journal.db" + suffix)
            if os.path.exists(path):
                size += os.path.getsize(path)
                shutil.copyfile(path, os.path.join(copy, "journal.db" + suffix))
        db = sqlite3.connect(os.path.join(copy, "journal.db"))
        try:
            tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
            urls = db.execute("SELECT COUNT(*) FROM url").fetchone()[0] if "url" in tables else 0
            items = db.execute("SELECT COUNT(*) FROM item").fetchone()[0] if "item" in tables else 0
        finally:
            db.close()
    finally:
        shutil.rmtree(copy, ignore_errors=True)
    return size, urls, items


def crawl(name, argv, work, directory, port, log, env=None):
    """One measured crawl into work/directory/mirror: a row of figures; the mirror stays."""
    crawl_bench.settle(port)
    cwd = os.path.join(work, directory)
    requests = Requests(log)
    elapsed, peak, cpu, code, _ = run(argv, cwd, env)
    count, failed, connections, _ = requests.summary()
    pages = crawl_bench.count_pages(os.path.join(cwd, "mirror"))
    return {"name": name, "wall": elapsed, "peak": peak, "cpu": cpu, "code": code,
            "requests": count, "failed": failed, "connections": connections, "pages": pages}


def print_rows(rows, first="client", per="pages"):
    """The table of `rows`; the time per item is the wall over the row's `per` (pages
    stored or requests)."""
    print("| %s | site pages | requests | pages stored | wall s | CPU s | peak RSS MB "
          "| ms per %s | exit |" % (first, per[:-1]))
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| `%s`%s | %d | %d%s | %d | %.2f | %.2f | %.1f | %.3f | %d |"
              % (r["name"], r.get("note", ""), r["site"], r["requests"],
                 " (%d failed)" % r["failed"] if r["failed"] else "", r["pages"], r["wall"],
                 r["cpu"], r["peak"] / 1024, 1000 * r["wall"] / max(1, r[per]), r["code"]))


def crawls(binary, count, wget2):
    if wget2:
        packages.ensure(["wget2"])
    rows = []
    journal = None
    for site_pages in (SMALL, count):
        root = bigsite.cached(site_pages)
        work = tempfile.mkdtemp(prefix="quill-million-")
        server, port, log = start_server(work, root)
        try:
            # A crawl of seconds scatters with the machine's load: the small site's is
            # the median of a few.
            runs = []
            for _ in range(SMALL_RUNS if site_pages != count else 1):
                row = crawl(program_command(),
                            program_argv(binary, os.path.join(work, "program", "mirror"), port),
                            work, "program", port, log, env=program.console_env())
                if site_pages == count:
                    journal = journal_figures(os.path.join(work, "program", "mirror"))
                remove(os.path.join(work, "program"))
                runs.append(row)
            row = sorted(runs, key=lambda r: r["wall"])[len(runs) // 2]
            row["site"] = site_pages
            if len(runs) > 1:
                row["note"] = " (median of %d: %s s)" % (
                    len(runs), " ".join("%.2f" % r["wall"] for r in runs))
            rows.append(row)
            if wget2 and site_pages == count:
                mirror = os.path.join(work, "wget2", "mirror")
                row = crawl("wget2 " + " ".join(WGET2_OPTIONS) + " -P <dir>",
                            ["wget2", *WGET2_OPTIONS, "-P", mirror,
                             "http://127.0.0.1:%d/index.html" % port], work, "wget2", port, log)
                row["site"] = site_pages
                rows.append(row)
                remove(os.path.join(work, "wget2"))
        finally:
            server.terminate()
            server.wait()
            remove(work)
    print("site: bigsite.py's, %d pages of 1 to 4 KB, 10 links each, depth %d; nginx on 127.0.0.1"
          % (count, bigsite.depth_of(count)))
    print_rows(rows)
    size, urls, items = journal
    print("journal at %d pages: %.1f MB (journal.db and -wal), %d URLs in the URL lists, %d items: "
          "%.0f bytes per URL" % (count, size / 1e6, urls, items, size / max(1, urls)))
    small, large = rows[0], rows[1]
    met = True
    ratio = (large["wall"] / max(1, large["pages"])) / (small["wall"] / max(1, small["pages"]))
    ok = ratio <= PER_PAGE_GOAL
    met &= ok
    print("time per page: at %d / at %d = %.2f (goal: at most %.1f): %s"
          % (count, SMALL, ratio, PER_PAGE_GOAL, "met" if ok else "NOT met"))
    print("CPU per page: at %d / at %d = %.2f"
          % (count, SMALL, (large["cpu"] / max(1, large["pages"]))
             / (small["cpu"] / max(1, small["pages"]))))
    ok = large["peak"] <= MEMORY_GOAL_KB
    met &= ok
    print("peak RSS at %d: %.1f MB (goal: at most %d MB): %s"
          % (count, large["peak"] / 1024, MEMORY_GOAL_KB // 1024, "met" if ok else "NOT met"))
    ok = small["pages"] == SMALL and large["pages"] == count and not small["code"] and not large["code"]
    met &= ok
    print("every page stored, exit code 0: %s" % ("met" if ok else "NOT met"))
    return met


def hash_directory(task):
    """{path relative to the root: (size, sha256)} of the files right in one directory."""
    root, directory = task
    found = {}
    with os.scandir(directory) as entries:
        for entry in entries:
            if entry.is_file(follow_symlinks=False):
                with open(entry.path, "rb") as f:
                    data = f.read()
                found[os.path.relpath(entry.path, root)] = (len(data), hashlib.sha256(data).digest())
            elif not entry.is_dir(follow_symlinks=False):
                found[os.path.relpath(entry.path, root)] = (-1, b"not a regular file")
    return found


def manifest(root):
    """Every file under `root` but the state folder's, with its size and SHA-256."""
    directories = []
    for directory, subdirectories, _ in os.walk(root):
        if directory == root and STATE_FOLDER in subdirectories:
            subdirectories.remove(STATE_FOLDER)
        directories.append(directory)
    files = {}
    with multiprocessing.Pool(os.cpu_count()) as pool:
        for found in pool.imap_unordered(hash_directory, [(root, d) for d in directories], chunksize=8):
            files.update(found)
    return files


def killed_crawl(binary, count):
    root = bigsite.cached(count)
    work = tempfile.mkdtemp(prefix="quill-million-")
    server, port, log = start_server(work, root)
    env = program.console_env()
    rows = []
    try:
        clean = os.path.join(work, "clean", "mirror")
        row = crawl("whole crawl", program_argv(binary, clean, port), work, "clean", port, log, env)
        rows.append(row)
        whole = manifest(clean)
        remove(os.path.join(work, "clean"))

        mirror = os.path.join(work, "killed", "mirror")
        argv = program_argv(binary, mirror, port)
        crawl_bench.settle(port)
        requests = Requests(log)
        elapsed, peak, cpu, code, killed = run(argv, os.path.join(work, "killed"), env, log,
                                               kill_at=count // 2)
        logged, failed, connections, _ = requests.summary()
        rows.append({"name": "killed at %d requests" % (count // 2), "wall": elapsed, "peak": peak,
                     "cpu": cpu, "code": code, "requests": logged, "failed": failed,
                     "connections": connections, "pages": crawl_bench.count_pages(mirror)})
        if not killed:
            print("the run ended before half the pages were requested: nothing was killed")
        row = crawl("run again", argv, work, "again", port, log, env)
        row["pages"] = crawl_bench.count_pages(mirror)
        rows.append(row)
        taken_up = manifest(mirror)
    finally:
        server.terminate()
        server.wait()
        remove(work)
    for r in rows:
        r["site"] = count
    print("site: bigsite.py's, %d pages, depth %d; `%s`, killed with SIGKILL once nginx "
          "logged %d requests, then run again" % (count, bigsite.depth_of(count),
                                                  program_command(), count // 2))
    print_rows(rows, "run", "requests")
    missing = sorted(set(whole) - set(taken_up))
    extra = sorted(set(taken_up) - set(whole))
    different = sorted(p for p in set(whole) & set(taken_up) if whole[p] != taken_up[p])
    same = killed and not (missing or extra or different) and rows[2]["code"] == 0
    print("requests: killed + again = %d, whole crawl %d (%.3f times)"
          % (rows[1]["requests"] + rows[2]["requests"], rows[0]["requests"],
             (rows[1]["requests"] + rows[2]["requests"]) / max(1, rows[0]["requests"])))
    print("files: whole crawl %d, killed and run again %d; missing %d, extra %d, different %d%s"
          % (len(whole), len(taken_up), len(missing), len(extra), len(different),
             "".join("\n  %s: %s" % (what, ", ".join(paths[:5]))
                     for what, paths in (("missing", missing), ("extra", extra),
                                         ("different", different)) if paths)))
    print("same tree: %s" % ("yes" if same else "no"))
    return same


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pages", nargs="?", type=int, default=1000000)
    parser.add_argument("--kill", action="store_true",
                        help="kill the crawl at half the pages and run it again")
    parser.add_argument("--no-wget2", action="store_true", help="leave Wget2 out")
    options = parser.parse_args()
    if options.pages < 2:
        sys.exit("N must be at least 2")
    binary = program.binary()
    if options.kill:
        met = killed_crawl(binary, options.pages)
    else:
        met = crawls(binary, options.pages, not options.no_wget2)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
