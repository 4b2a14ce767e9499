#!/usr/bin/env python3
"""kill -9 rounds: a mirror re-run that is killed and taken up again, round after round.

    kill_rounds.py [--rounds R] [--draw S] [--connections n] [--pages N] [--keep]

A generated site (2,000 pages by default, with a few large files that nginx sends at
a limited rate, so that a kill can land in the middle of a body) is served on
127.0.0.1. Every round changes the site (round 1 is the first crawl), crawls it into
a fresh directory (the clean crawl), then runs the program on it into one data
directory kept across rounds and kills it with SIGKILL at a drawn moment. After the
kill the journal must agree with the tree and no file under an item's name may be a
cut body; the program then runs again, takes the job up and must leave the tree equal
to the site. The requests of the killed run and its resume, against the clean crawl's:
the goal is killed + resume <= 1.05 x clean + 2n.

Everything a round draws comes from its start value (S for round 1, S + 1 for round
2, ...; drawn and printed when --draw is not given), so `--draw S --rounds r` makes the
same sites and the same kill moments again for rounds 1 to r; the moment the kill
lands at still moves with the machine's timing. The program runs with the options of
a user re-running a mirror: -Ld -D- -I -U (-U, only items modified since the stored
copy, is the default as well), then QUILL_ARGS, then -N<n>. Exit code 1 when a check
failed.
"""
import argparse
import email.utils
import hashlib
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accesslog  # noqa: E402
import program  # noqa: E402
import sitegen  # noqa: E402
from crawl_bench import start_nginx  # noqa: E402

HOST = "127.0.0.1"
BIG_FILES = 6
BIG_SIZES = (256 * 1024, 6 * 1024 * 1024)
# Per connection: a 6 MiB body takes about 0.4 s, long enough for a kill to find one
# under way, short enough that a round stays within seconds.
BIG_RATE = "16m"
# The site's dates: each round's changes carry a time an hour after the round
# before's, always in the past, so that If-Modified-Since tells every change.
CLOCK = 1767225600  # 2026-01-01 00:00 UTC
PART_PREFIX = "|part."  # beside an item
APART_PREFIX = "part."  # in the state folder
GOAL_FACTOR = 1.05
REF = re.compile(rb"""(?i)\b(?:href|src)\s*=\s*(?:"([^"]*)"|([^\s>"]+))""")


def nginx_http(log):
    return ("  types { text/html html; image/gif gif; application/octet-stream bin; }\n"
            "  map $uri $bench_rate { ~^/big/ %s; default 0; }\n"
            "  limit_rate $bench_rate;\n" % BIG_RATE) + accesslog.directives(log)


def http_date(mtime):
    return email.utils.formatdate(mtime, usegmt=True)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_under(root):
    """{path relative to root: (sha256, size, mtime)} of the regular files below root, and the
    paths whose names hold a '|' (part files and temporaries: no item is named so)."""
    files, temporaries = {}, []
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            if "|" in name:
                temporaries.append(relative)
            elif os.path.isfile(path) and not os.path.islink(path):
                files[relative] = (digest(path), os.path.getsize(path), os.path.getmtime(path))
            else:
                files[relative] = ("not a regular file", 0, None)
    return files, sorted(temporaries)


def path_of(url, port):
    """The site path a URL of the server names ('d3/' is 'd3/index.html'), else None."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "http" or parts.hostname != HOST or parts.port != port or parts.query:
        return None
    path = parts.path.lstrip("/")
    return path + "index.html" if path == "" or path.endswith("/") else path


def links_of(text, path):
    """The site paths a page's links and images name."""
    base = "http://%s/%s" % (HOST, path)
    found = []
    for quoted, bare in REF.findall(text):
        ref = (quoted or bare).decode("latin-1")
        target = urllib.parse.urlsplit(urllib.parse.urljoin(base, ref))
        if target.scheme == "http" and target.hostname == HOST and not target.query:
            name = target.path.lstrip("/")
            found.append(name + "index.html" if name == "" or name.endswith("/") else name)
    return found


class Site:
    """The served tree and the changes each round makes to it."""

    def __init__(self, root, pages):
        self.root = root
        self.pages = pages

    def file(self, path):
        return os.path.join(self.root, path)

    def stamp(self, path, round_number):
        when = CLOCK + 3600 * round_number
        os.utime(self.file(path), (when, when))

    def html_pages(self):
        return sorted(p for p in files_under(self.root)[0] if p.endswith(".html"))

    def write_big(self, rng, index):
        path = "big/b%d.bin" % index
        with open(self.file(path), "wb") as out:
            out.write(rng.randbytes(rng.randint(*BIG_SIZES)))
        return path

    def insert(self, path, html):
        """Adds a paragraph at the end of a page's body."""
        with open(self.file(path), "rb") as f:
            text = f.read()
        end = text.rfind(b"</BODY>")
        with open(self.file(path), "wb") as out:
            out.write(text[:end] + html.encode("ascii") + text[end:])

    def create(self, rng):
        sitegen.generate(self.root, self.pages)
        os.makedirs(self.file("big"))
        pages = self.html_pages()
        for index in range(BIG_FILES):
            self.write_big(rng, index)
            self.insert(rng.choice(pages), '<P><A HREF="/big/b%d.bin">data</A></P>\n' % index)
        for path in files_under(self.root)[0]:
            self.stamp(path, 1)

    def change(self, rng, round_number):
        """Removes, changes and adds pages and replaces some large files; what it did."""
        pages = [p for p in self.html_pages() if p != "index.html"]
        removed = rng.sample(pages, rng.randint(2, 12))
        for path in removed:
            os.unlink(self.file(path))
        pages = [p for p in self.html_pages()]
        touched = set()
        for path in rng.sample(pages, rng.randint(20, 80)):
            self.insert(path, "<P>Revised in round %d.</P>\n" % round_number)
            touched.add(path)
        directories = sorted({os.path.dirname(p) for p in pages if os.path.dirname(p).startswith("d")})
        added = []
        for index in range(rng.randint(5, 25)):
            path = "%s/r%dn%d.html" % (rng.choice(directories), round_number, index)
            links = "".join('<P><A HREF="/%s">see</A></P>\n' % p for p in rng.sample(pages, 3))
            filler = (sitegen.FILLER * 12)[:1500]
            with open(self.file(path), "w") as out:
                out.write("<HTML>\n<HEAD><TITLE>Added in round %d</TITLE></HEAD>\n<BODY>\n"
                          "%s<P>%s</P>\n</BODY>\n</HTML>\n" % (round_number, links, filler))
            linker = rng.choice(pages)
            self.insert(linker, '<P><A HREF="/%s">new</A></P>\n' % path)
            touched.update((path, linker))
            added.append(path)
        big = [self.write_big(rng, index) for index in range(BIG_FILES) if rng.random() < 0.3]
        touched.update(big)
        for path in touched:
            self.stamp(path, round_number)
        return {"removed": len(removed), "changed": len(touched) - len(added) - len(big),
                "added": len(added), "big": len(big),
                "pages": sorted(touched - set(added) - set(big))}

    def reachable(self):
        """The paths of the files a crawl of the start page reaches, and how many links
        lead nowhere."""
        seen, dead, queue = set(), set(), ["index.html"]
        while queue:
            path = queue.pop()
            if path in seen or path in dead:
                continue
            if not os.path.isfile(self.file(path)):
                dead.add(path)
                continue
            seen.add(path)
            if path.endswith(".html"):
                with open(self.file(path), "rb") as f:
                    queue.extend(links_of(f.read(), path))
        return seen, len(dead)


class Journal:
    """What the journal of a data directory holds of its last job, read from a copy."""

    def __init__(self, data):
        folder = os.path.join(data, ".quillomat")
        aside = tempfile.mkdtemp(prefix="quill-journal-")
        try:
            # A copy, so that reading never recovers or checkpoints the program's
            # own files; the write-ahead log holds what the killed run committed.
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(os.path.join(folder, "journal.db" + suffix)):
                    shutil.copy(os.path.join(folder, "journal.db" + suffix), aside)
            db = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(
                os.path.join(aside, "journal.db")), uri=True)
            try:
                self.integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
                self.job = db.execute("SELECT id, start_url, ending FROM job"
                                      " ORDER BY id DESC LIMIT 1").fetchone()
                self.urls = db.execute("SELECT url, state FROM url WHERE job = ? ORDER BY id",
                                       (self.job[0] if self.job else -1,)).fetchall()
                self.items = {row[0]: row[1:] for row in db.execute(
                    "SELECT url, local_name, size, last_modified FROM item")}
            finally:
                db.close()
        finally:
            shutil.rmtree(aside, ignore_errors=True)

    def states(self):
        counts = {}
        for _, state in self.urls:
            counts[state] = counts.get(state, 0) + 1
        return counts


def describe(path, size, site, before):
    """Why a stored file is none of the versions it may be."""
    versions = []
    if path in site:
        versions.append("the site's %d" % site[path][1])
    if path in before:
        versions.append("the copy before %d" % before[path][1])
    what = "%s: %d bytes, not %s" % (path, size, " nor ".join(versions) or "a page of the site")
    if path in site and size < site[path][1]:
        what += " (cut?)"
    return what


def check_journal(journal, tree, mirror, site, port):
    """The job's list against the tree: a done URL's file is there and an item row
    describes that file. Problems, and notes of what is odd but no fault of a kill."""
    problems, notes = [], []
    done = {}
    for url, state in journal.urls:
        path = path_of(url, port)
        if path is None:
            problems.append("journal: %s is not a URL of the site" % url)
            continue
        local, _, _ = journal.items.get(url, (None, None, None))
        if local is not None and os.path.normpath(local) != os.path.join(mirror, path):
            problems.append("journal: %s is stored as %s, not under its own name" % (url, local))
        if state == "done" and path in site and path not in tree:
            problems.append("journal: %s is done, its file %s is missing" % (url, path))
        elif state == "done" and path in site:
            done.setdefault(path, []).append(url)
        elif state in ("failed", "refused") and path in site:
            problems.append("journal: %s is %s though the site serves it" % (url, state))
        elif state not in ("done", "failed", "refused", "queued", "in flight"):
            problems.append("journal: %s is in the state %r" % (url, state))
    # The row of a done item is that of the body stored under its name: a 200
    # writes it, a 304 finds the copy an earlier row describes. Two URLs of one
    # file ('d3/' and 'd3/index.html') have a row each, or only the one asked first
    # in some run: the other is answered 304.
    rows = {}
    for url, (local, size, modified) in journal.items.items():
        rows.setdefault(os.path.relpath(os.path.normpath(local), mirror), []).append(
            (url, size, modified))
    for path, urls in sorted(done.items()):
        sha, size, _ = tree[path]
        date = http_date(site[path][2]) if sha == site[path][0] and site[path][2] else None
        text = "its file holds %d bytes%s" % (size, ", the site's of " + date if date else "")
        fitting = [url for url, s, m in rows.get(path, ()) if s == size and date in (None, m)]
        if path not in rows:
            problems.append("journal: %s %s done and stored, with no item row; %s"
                            % (" and ".join(urls), "are" if len(urls) > 1 else "is", text))
        for url, s, m in rows.get(path, ()):
            if url in fitting or (fitting and url not in urls):
                continue
            what = ("journal: %s %s done, the item row of %s says %d bytes, %s; %s"
                    % (" and ".join(urls), "are" if len(urls) > 1 else "is", url, s, m, text))
            if fitting:
                notes.append(what + " (%s has the row of that body)" % fitting[0])
            else:
                problems.append(what)
    return problems, notes


def check_killed(tree, mirror, journal, site, before, port):
    """The tree and the journal a killed run left. `tree` holds the stored files (under
    the host's folder) and `mirror` is that folder; `site` the site's files now and
    `before` the tree's before the run, both {path: (sha256, size, mtime)}."""
    problems = []
    for path, (sha, size, _) in sorted(tree.items()):
        if sha not in (site.get(path, (None,))[0], before.get(path, (None,))[0]):
            problems.append(describe(path, size, site, before))
    if journal.integrity != "ok":
        problems.append("journal: integrity check says %r" % journal.integrity)
    if journal.job is None:
        return problems + ["journal: no job"], []
    if journal.job[2] != "running":
        problems.append("journal: the killed run's job is %r, not 'running'" % journal.job[2])
    found, notes = check_journal(journal, tree, mirror, site, port)
    return problems + found, notes


def check_mirror(tree, site, reachable):
    """Every page a crawl reaches is stored, byte for byte the site's."""
    problems = []
    for path in sorted(reachable):
        if path not in tree:
            problems.append("%s: missing" % path)
        elif tree[path][0] != site[path][0]:
            problems.append("%s: %d bytes, not the site's %d" % (path, tree[path][1], site[path][1]))
    return problems


def check_resumed(journal, killed_job, tree, mirror, site, port):
    problems = []
    if journal.job is None or killed_job is None or journal.job[0] != killed_job:
        problems.append("journal: the resume ran job %s, not the killed run's %s"
                        % (journal.job and journal.job[0], killed_job))
    elif journal.job[2] != "done":
        problems.append("journal: the resumed job is %r, not 'done'" % journal.job[2])
    unfinished = [url for url, state in journal.urls if state in ("queued", "in flight")]
    if unfinished:
        problems.append("journal: %d URLs left unfinished, e.g. %s" % (len(unfinished), unfinished[0]))
    found, notes = check_journal(journal, tree, mirror, site, port)
    return problems + found, notes


class Runner:
    def __init__(self, binary, work, port, connections):
        self.binary = binary
        self.work = work
        self.port = port
        self.connections = connections
        self.log = os.path.join(work, "access.log")
        self.runs = 0
        os.makedirs(os.path.join(work, "run", "config"))

    def start_url(self):
        return "http://%s:%d/index.html" % (HOST, self.port)

    def start(self, data, name):
        self.runs += 1
        output = os.path.join(self.work, "run", "%03d-%s.txt" % (self.runs, name))
        argv = [self.binary, "-Ld", "-D-", "-I", "-U", *program.args(),
                "-N%d" % self.connections, "-T" + data, self.start_url()]
        out = open(output, "wb")
        env = program.console_env(XDG_CONFIG_HOME=os.path.join(self.work, "run", "config"))
        child = subprocess.Popen(argv, cwd=os.path.join(self.work, "run"), env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        child.output = output
        return child

    def run(self, data, name):
        """A run to its end: its exit code, its requests and its output."""
        log = accesslog.Log(self.log)
        child = self.start(data, name)
        code = child.wait()
        with open(child.output, "rb") as f:
            return code, log.counts()["requests"], f.read().decode("latin-1")

    def killed(self, data, due, delay):
        """A run killed `delay` seconds after `due(log)` first holds, `log` being the
        file object of nginx's access log placed at the run's first line: (when it was
        killed, or None when it ended first; its requests)."""
        log = accesslog.Log(self.log)
        child = self.start(data, "killed")
        started = time.monotonic()
        moment = None
        with open(self.log, "rb") as lines:
            lines.seek(log.offset)
            while child.poll() is None:
                if due(lines):
                    time.sleep(delay)
                    if child.poll() is None:
                        child.send_signal(signal.SIGKILL)
                        moment = time.monotonic() - started
                    break
                time.sleep(0.0005)
        child.wait()
        return moment, log.counts()["requests"]


def after_requests(count):
    """Due once nginx has logged `count` requests of the run."""
    seen = [0]

    def due(lines):
        seen[0] += lines.read().count(b"\n")
        return seen[0] >= count
    return due


def stored_anew(path):
    """Due once a new body has been renamed over the file `path`."""
    def inode():
        try:
            return os.stat(path).st_ino
        except FileNotFoundError:
            return None
    first = inode()
    return lambda _: inode() != first


def parts_folder(mirror):
    """Where the program receives bodies: the state folder's parts."""
    return os.path.join(mirror, ".quillomat", "parts")


def part_files(mirror):
    try:
        return {name for name in os.listdir(parts_folder(mirror)) if name.startswith(APART_PREFIX)}
    except FileNotFoundError:
        return set()


def in_large_body(mirror):
    """Due while a part file of a large item is being written: nginx logs a request
    only once its reply has left, so the log cannot tell a body under way. A part
    file past 64 KiB is a large item's (pages are a few KiB, written at once); part
    files a killed run left there before are not this run's."""
    folder = parts_folder(mirror)
    left = part_files(mirror)

    def large():
        for name in part_files(mirror) - left:
            try:
                if os.path.getsize(os.path.join(folder, name)) > 64 * 1024:
                    return True
            except FileNotFoundError:
                pass
        return False
    return lambda _: large()


def draw_round(value, number, site, runner, mirror, before, n):
    """One round: its row of the table, the problems and the notes found, the tree it
    leaves."""
    rng = random.Random(value)
    c = {}
    if number == 1:
        site.create(rng)
        changes = "first crawl"
    else:
        c = site.change(rng, number)
        changes = "%d changed, %d added, %d removed, %d large" % (
            c["changed"], c["added"], c["removed"], c["big"])
    site_files = files_under(site.root)[0]
    reachable, _ = site.reachable()
    problems, notes = [], []

    clean = os.path.join(runner.work, "clean")
    shutil.rmtree(clean, ignore_errors=True)
    code, clean_requests, out = runner.run(clean, "clean")
    if code != 0:
        problems.append("clean crawl: exit code %d" % code)
    problems += ["clean crawl: " + p for p in check_mirror(
        files_under(os.path.join(clean, HOST))[0], site_files, reachable)]
    shutil.rmtree(clean, ignore_errors=True)

    # Killing after a share of the requests a whole run makes lands anywhere in the
    # crawl, most often between two small items; some rounds kill while a large
    # body is under way, some just after a changed page has been stored.
    share = rng.uniform(0.02, 0.95)
    delay = rng.uniform(0, 0.03)
    kind = rng.random()
    changed = rng.choice(c["pages"]) if c else None
    after = max(1, int(share * clean_requests))
    if kind < 0.3 and (number == 1 or c["big"] > 0):
        due, moment_text = in_large_body(mirror), "in a large body"
    elif kind >= 0.7 and changed:
        # At once: the item is most likely stored ahead of its turn and not yet
        # committed, the journal's widest gap with the tree.
        delay = 0
        due, moment_text = stored_anew(os.path.join(mirror, HOST, changed)), "%s stored" % changed
    else:
        due, moment_text = after_requests(after), "%d req" % after
    moment, killed_requests = runner.killed(mirror, due, delay)
    host = os.path.join(mirror, HOST)
    tree, temporaries = files_under(host)
    journal = Journal(mirror)
    states = journal.states()
    parts = len(part_files(mirror)) + sum(
        1 for t in temporaries if os.path.basename(t).startswith(PART_PREFIX))
    if moment is None:
        kill = "ran to its end (%s + %.0f ms)" % (moment_text, delay * 1000)
    else:
        kill = "%s + %.0f ms, %.2f s" % (moment_text, delay * 1000, moment)
        found, odd = check_killed(tree, host, journal, site_files, before, runner.port)
        problems += ["after the kill: " + p for p in found]
        notes += ["after the kill: " + p for p in odd]
    left = states.get("queued", 0) + states.get("in flight", 0)

    code, resume_requests, out = runner.run(mirror, "resume")
    if code != 0:
        problems.append("resume: exit code %d" % code)
    if moment is not None and "Resuming '%s' where its last run left it" % runner.start_url() not in out:
        problems.append("resume: no line says it took the job up")
    tree, temporaries = files_under(host)
    problems += ["resume: " + p for p in check_mirror(tree, site_files, reachable)]
    if moment is not None:
        found, odd = check_resumed(Journal(mirror), journal.job and journal.job[0], tree, host,
                                   site_files, runner.port)
        problems += ["resume: " + p for p in found]
        notes += ["resume: " + p for p in odd]

    total = killed_requests + resume_requests
    limit = GOAL_FACTOR * clean_requests + 2 * n
    row = {"draw": value, "changes": changes, "kill": kill, "parts": parts,
           "done": states.get("done", 0), "left": left, "killed": killed_requests,
           "resume": resume_requests, "clean": clean_requests, "total": total,
           "limit": limit, "ratio": total / clean_requests if clean_requests else 0,
           "killed_run": moment is not None}
    return row, problems, notes, tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--draw", type=int, default=None,
                        help="the drawing's start value (drawn when not given)")
    parser.add_argument("--connections", type=int, default=4, help="-N<n> of every run")
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    options = parser.parse_args()
    start_value = options.draw if options.draw is not None else random.SystemRandom().randrange(10 ** 6)
    n = options.connections
    binary = program.binary()
    print("drawing's start value: %d (the same rounds again: --draw %d)" % (start_value, start_value))
    sys.stdout.flush()

    work = tempfile.mkdtemp(prefix="quill-kill-rounds-")
    os.chmod(work, 0o755)  # nginx's workers read the site
    keep = options.keep
    rows = []
    try:
        site = Site(os.path.join(work, "site"), options.pages)
        os.makedirs(site.root)
        log = os.path.join(work, "access.log")
        server, port = start_nginx(work, site.root, http=nginx_http(log))
        try:
            runner = Runner(binary, work, port, n)
            mirror = os.path.join(work, "mirror")
            print("site: %d pages and %d large files (%s B/s a connection), nginx on %s:%d; "
                  "quillomat -Ld -D- -I -U %s-N%d into one data directory"
                  % (options.pages, BIG_FILES, BIG_RATE, HOST, port,
                     "".join(a + " " for a in program.args()), n))
            print("| round | draw | site | kill | parts left | journal done / left | requests killed"
                  " | resume | clean | (killed + resume) / clean | goal | checks |")
            print("|---|---|---|---|---|---|---|---|---|---|---|---|")
            before = {}
            # A fault left in the tree or the journal is found again by every later
            # round: it counts in the round that first found it.
            first_found = {}
            for index in range(options.rounds):
                value = start_value + index
                row, problems, notes, before = draw_round(value, index + 1, site, runner, mirror,
                                                          before, n)
                row["round"] = index + 1
                rows.append(row)
                new, still = [], []
                for problem in problems:
                    found = first_found.setdefault(problem.split(": ", 1)[1], index + 1)
                    (new if found == index + 1 else still).append(problem)
                notes = [note for note in notes
                         if first_found.setdefault(note.split(": ", 1)[1], index + 1) == index + 1]
                row["ok"] = not new
                met = row["total"] <= row["limit"]
                checks = "ok" if not new else "FAILED (%d)" % len(new)
                extra = (["%d found before" % len(still)] if still else []) + (
                    ["%d note%s" % (len(notes), "s" if len(notes) > 1 else "")] if notes else [])
                if extra:
                    checks += " (%s)" % ", ".join(extra)
                print("| %d | %d | %s | %s | %d | %d / %d | %d | %d | %d | %.3f | %s | %s |" % (
                    row["round"], value, row["changes"], row["kill"], row["parts"], row["done"],
                    row["left"], row["killed"], row["resume"], row["clean"], row["ratio"],
                    ("%d <= %.0f" if met else "%d > %.0f: NOT met") % (row["total"], row["limit"])
                    if row["killed_run"] else "-", checks))
                for problem in new[:12]:
                    print("    round %d: %s" % (index + 1, problem))
                if len(new) > 12:
                    print("    round %d: ... %d more" % (index + 1, len(new) - 12))
                for note in notes[:6]:
                    print("    round %d: note: %s" % (index + 1, note))
                if new:
                    keep = True
                    print("    replay: python3 bench/kill_rounds.py --draw %d --rounds %d"
                          " --connections %d" % (start_value, index + 1, n))
                sys.stdout.flush()
        finally:
            server.terminate()
            server.wait()
    finally:
        if keep:
            print("work directory kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    killed = [r for r in rows if r["killed_run"]]
    failed = [r for r in rows if not r["ok"]]
    within = [r for r in killed if r["total"] <= r["limit"]]
    print("killed + resume <= %.2f x clean + 2n (n = %d): %d of %d killed rounds: %s"
          % (GOAL_FACTOR, n, len(within), len(killed),
             "met" if killed and len(within) == len(killed) else "NOT met"))
    print("checks: %s" % ("all rounds ok" if not failed else "FAILED in rounds %s"
                          % ", ".join(str(r["round"]) for r in failed)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
