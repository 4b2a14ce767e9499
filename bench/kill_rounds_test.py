#!/usr/bin/env python3
"""The checks of kill_rounds.py on small trees: each fault they are there for is
found, and what a killed run may leave is not taken for one.

    python3 bench/kill_rounds_test.py
"""
import hashlib
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kill_rounds  # noqa: E402
import sitegen  # noqa: E402

PORT = 8080
URL = "http://127.0.0.1:%d/" % PORT


# The site's date of NEW.
MTIME = 1767229200
DATE = "Thu, 01 Jan 2026 01:00:00 GMT"


def version(data, mtime=None):
    return (hashlib.sha256(data).hexdigest(), len(data), mtime)


class FakeJournal:
    def __init__(self, urls, items=None, ending="running"):
        self.integrity = "ok"
        self.job = (1, URL + "index.html", ending)
        self.urls = urls
        self.items = items or {}


class CheckKilled(unittest.TestCase):
    OLD, NEW = b"<HTML>old page</HTML>\n", b"<HTML>new page, longer</HTML>\n"

    def setUp(self):
        self.mirror = tempfile.mkdtemp(prefix="kill-rounds-test-")
        self.addCleanup(shutil.rmtree, self.mirror)

    def store(self, path, data):
        os.makedirs(os.path.dirname(os.path.join(self.mirror, path)), exist_ok=True)
        with open(os.path.join(self.mirror, path), "wb") as out:
            out.write(data)

    def problems(self, state, stored, ending="running", name="a.html"):
        """The problems found for one URL in `state` whose file holds `stored` (None:
        no file), the site having NEW and the tree having had OLD."""
        if stored is not None:
            self.store(name, stored)
        tree, _ = kill_rounds.files_under(self.mirror)
        # The item row, if any, is that of the body stored.
        items = {URL + "a.html": (os.path.join(self.mirror, name), len(stored), None)} if stored else {}
        journal = FakeJournal([(URL + "a.html", state)], items, ending=ending)
        problems, notes = kill_rounds.check_killed(
            tree, self.mirror, journal, {"a.html": version(self.NEW)},
            {"a.html": version(self.OLD)}, PORT)
        self.assertEqual(notes, [])
        return problems

    def test_what_a_killed_run_may_leave(self):
        for state, stored in [("done", self.NEW), ("done", self.OLD), ("queued", None), ("queued", self.OLD),
                              ("in flight", None), ("in flight", self.OLD), ("in flight", self.NEW)]:
            with self.subTest(state=state, stored=stored):
                shutil.rmtree(self.mirror)
                os.makedirs(self.mirror)
                self.assertEqual(self.problems(state, stored), [])

    def test_faults_found(self):
        cases = [
            ("a cut body under the item's name", "in flight", self.NEW[:10], "running", "(cut?)"),
            ("a done item without its file", "done", None, "running", "is missing"),
            ("a served page failed", "failed", self.OLD, "running", "though the site serves it"),
            ("the killed job not left running", "queued", None, "done", "not 'running'"),
        ]
        for name, state, stored, ending, found in cases:
            with self.subTest(name):
                shutil.rmtree(self.mirror)
                os.makedirs(self.mirror)
                problems = self.problems(state, stored, ending)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(found, problems[0])

    def test_part_files_are_allowed_and_files_named_like_items_are_not(self):
        self.store("|part.4242.7", self.NEW[:5])
        self.store("d0/|part.4242.8", b"")
        self.store("d0/p3.html", b"half a pa")
        tree, temporaries = kill_rounds.files_under(self.mirror)
        self.assertEqual(temporaries, ["d0/|part.4242.8", "|part.4242.7"])
        problems, _ = kill_rounds.check_killed(tree, self.mirror, FakeJournal([]), {}, {}, PORT)
        self.assertEqual(problems, ["d0/p3.html: 9 bytes, not a page of the site"])

    def test_item_rows_against_the_file(self):
        self.store("d0/index.html", self.NEW)
        tree, _ = kill_rounds.files_under(self.mirror)
        site = {"d0/index.html": version(self.NEW, MTIME)}
        index = os.path.join(self.mirror, "d0/index.html")
        fits = (index, len(self.NEW), DATE)
        earlier = "Thu, 01 Jan 2026 00:00:00 GMT"
        short, long = URL + "d0/", URL + "d0/index.html"
        # (case, done URLs, item rows, the problem found, the note found)
        cases = [
            ("the row of the file", [short], {short: fits}, None, None),
            ("another name", [short], {short: (os.path.join(self.mirror, "d0"), len(self.NEW), DATE)},
             ["not under its own name", "no item row"], None),
            ("the earlier body's size", [short], {short: (index, len(self.OLD), DATE)},
             "its file holds", None),
            # A body stored by a killed run, found unchanged (304) by its resume.
            ("the earlier body's date", [short], {short: (index, len(self.NEW), earlier)},
             "the site's of " + DATE, None),
            ("no row", [short], {}, "no item row", None),
            # The twin asked second is answered 304: its row, if any, is older.
            ("a twin has the row", [short, long], {short: fits}, None, None),
            ("a twin's row is older", [short, long], {short: fits, long: (index, 1, earlier)},
             None, "has the row of that body"),
            ("no twin's row fits", [short, long], {long: (index, 1, earlier)}, "its file holds", None),
            # The row of the twin not done yet in this run describes the file.
            ("the other twin's row", [long], {short: fits}, None, None),
        ]
        for name, urls, items, problem, note in cases:
            with self.subTest(name):
                journal = FakeJournal([(url, "done") for url in urls], items)
                problems, notes = kill_rounds.check_killed(tree, self.mirror, journal, site, {}, PORT)
                for found, expected in ((problems, problem), (notes, note)):
                    expected = [] if expected is None else (
                        [expected] if isinstance(expected, str) else expected)
                    self.assertEqual(len(found), len(expected), found)
                    for text, part in zip(found, expected):
                        self.assertIn(part, text)


class SiteModel(unittest.TestCase):
    def test_links_are_the_generators_own(self):
        # The reachable set decides what the mirror must hold: a link form read
        # wrongly would hide a missing page.
        count = 2000
        for page in (0, 1, 100, 101, 555, 1999):
            with self.subTest(page=page):
                text = sitegen.page_text(page, count).encode("ascii")
                path = sitegen.directory_of(page) + sitegen.name_of(page)
                expected = sorted({sitegen.directory_of(t) + sitegen.name_of(t)
                                   for t, _, _ in sitegen.link_forms(page, count)}
                                  | {(sitegen.directory_of(page) or "d0/") + "img.gif"})
                self.assertEqual(sorted(set(kill_rounds.links_of(text, path))), expected)

    def test_a_round_of_changes(self):
        root = tempfile.mkdtemp(prefix="kill-rounds-site-")
        self.addCleanup(shutil.rmtree, root)
        site = kill_rounds.Site(os.path.join(root, "site"), 300)
        site.create(random.Random(1))
        first, dead = site.reachable()
        self.assertEqual(dead, 0)
        self.assertEqual(len(first), 300 + 3 + kill_rounds.BIG_FILES)  # pages, images, large
        before = kill_rounds.files_under(site.root)[0]
        change = site.change(random.Random(2), 2)
        after = kill_rounds.files_under(site.root)[0]
        reachable, dead = site.reachable()
        added = [p for p in after if p not in before]
        gone = [p for p in before if p not in after]
        self.assertEqual((len(added), len(gone)), (change["added"], change["removed"]))
        self.assertTrue(set(added) <= reachable)
        self.assertGreater(dead, 0)
        # Every changed file carries the round's date, every other one its old date.
        changed = {p for p in after if p in before and after[p] != before[p]}
        self.assertEqual(len(changed), change["changed"] + change["big"])
        for path in after:
            when = os.stat(site.file(path)).st_mtime
            self.assertEqual(when == kill_rounds.CLOCK + 7200, path in changed or path in added,
                             path)


class JournalCopy(unittest.TestCase):
    def test_reads_what_a_killed_writer_left_in_the_write_ahead_log(self):
        data = tempfile.mkdtemp(prefix="kill-rounds-journal-")
        self.addCleanup(shutil.rmtree, data)
        os.makedirs(os.path.join(data, ".quillomat"), mode=0o700)
        path = os.path.join(data, ".quillomat", "journal.db")
        writer = sqlite3.connect(path)
        self.addCleanup(writer.close)
        writer.execute("PRAGMA journal_mode=WAL")
        writer.execute("PRAGMA wal_autocheckpoint=0")
        writer.executescript(
            "CREATE TABLE job (id INTEGER PRIMARY KEY, start_url TEXT, ending TEXT);"
            "CREATE TABLE url (id INTEGER PRIMARY KEY, job INTEGER, url TEXT, state TEXT);"
            "CREATE TABLE item (url TEXT PRIMARY KEY, local_name TEXT, size INTEGER,"
            " last_modified TEXT);"
            "INSERT INTO job VALUES (1, 'u', 'done'), (2, 'u', 'running');"
            "INSERT INTO url VALUES (1, 1, 'x', 'done'), (2, 2, 'a', 'done'), (3, 2, 'b', 'queued');"
            "INSERT INTO item VALUES ('a', 'm/a', 5, NULL);")
        self.assertTrue(os.path.getsize(path + "-wal") > 0)
        journal = kill_rounds.Journal(data)
        self.assertEqual(journal.integrity, "ok")
        self.assertEqual(journal.job, (2, "u", "running"))
        self.assertEqual(journal.urls, [("a", "done"), ("b", "queued")])
        self.assertEqual(journal.items, {"a": ("m/a", 5, None)})
        self.assertEqual(sorted(os.listdir(os.path.join(data, ".quillomat"))),
                         ["journal.db", "journal.db-shm", "journal.db-wal"])


if __name__ == "__main__":
    unittest.main()
