#!/usr/bin/env python3
"""Writes a large generated site for the crawls of hundreds of thousands of pages, and
keeps it in a cache under /tmp so that the next run finds it written.

    bigsite.py N [DIRECTORY]   writes the N-page site into DIRECTORY, else into the cache

Page n lives at /d<n // 1000>/p<n>.html (the start page is /index.html), so a folder
holds 1,000 pages. The pages form a tree of ten children a page: page n links to
pages 10n+1 to 10n+10, so a million pages lie six links deep (level k holds 10^k
pages). A page whose children lie beyond N (nine in ten of them) fills its ten links
with pages found already: its parent, its neighbours and pages spread over the whole
site, so that most links a crawl reads name a URL it knows. The links come in the
forms a page holds: relative within the folder, "../" into another, from the server's
root, a few with a fragment. Each page is 1 to 4 KB (its size follows from n).

Writing goes through os.open/os.write, a folder a task over all CPUs; a site is
written into a temporary folder and renamed into the cache once whole, so a cut
generation is never taken for a site.
"""
import multiprocessing
import os
import shutil
import sys

# Raise when the pages change, so that a cached site of the old form is not reused.
VERSION = 1
PER_DIRECTORY = 1000
CHILDREN = 10
MIN_SIZE, MAX_SIZE = 1024, 4096
CACHE = "/tmp/quill-bigsite"
FILLER = (b"The ferry leaves at the turn of the tide and the keeper logs each crossing; "
          b"on a foggy morning the bell on the pier rings every half minute. ") * 40


def path_of(page):
    return "index.html" if page == 0 else "d%d/p%d.html" % (page // PER_DIRECTORY, page)


def depth_of(count):
    """The links between the start page and the farthest page of a `count`-page site."""
    depth, first = 0, 1
    while first < count:
        depth += 1
        first = first * CHILDREN + 1
    return depth


def targets(page, count):
    """The ten pages page `page` links to."""
    children = [c for c in range(page * CHILDREN + 1, page * CHILDREN + CHILDREN + 1) if c < count]
    spread = [(page - 1) // CHILDREN if page else 0, page + 1, page - 1,
              page * 7919 + 13, page * 104729 + 7, page * 31 + 11, page // 3,
              page + PER_DIRECTORY, page * 613 + 5, page * 40503 + 17]
    return (children + [t % count for t in spread])[:CHILDREN]


def reference(source, target, slot):
    here = source // PER_DIRECTORY if source else None
    there = target // PER_DIRECTORY if target else None
    name = path_of(target).rsplit("/", 1)[-1]
    if slot % 4 == 3 or here is None or there is None:
        ref = "/" + path_of(target)
    elif here == there:
        ref = name
    else:
        ref = "../" + path_of(target)
    if slot == 9:
        ref += "#s%d" % (source % 7)
    return ref


def page_bytes(page, count):
    head = ("<!DOCTYPE html>\n<html><head><title>Page %d</title></head>\n<body>\n<h1>Page %d</h1>\n"
            % (page, page)).encode("ascii")
    links = "".join('<p><a href="%s">page %d</a></p>\n' % (reference(page, t, slot), t)
                    for slot, t in enumerate(targets(page, count))).encode("ascii")
    tail = b"</body></html>\n"
    size = MIN_SIZE + (page * 2654435761) % (MAX_SIZE - MIN_SIZE + 1)
    padding = max(0, size - len(head) - len(links) - len(tail) - 8)
    return head + links + b"<p>" + FILLER[:padding] + b"</p>\n" + tail


def write_directory(task):
    """Writes the pages of one folder: (root, folder number, count). Returns the bytes."""
    root, folder, count = task
    first = max(1, folder * PER_DIRECTORY)
    last = min(count, (folder + 1) * PER_DIRECTORY)
    directory = os.path.join(root, "d%d" % folder)
    os.makedirs(directory, exist_ok=True)
    written = 0
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    for page in range(first, last):
        data = page_bytes(page, count)
        fd = os.open(os.path.join(directory, "p%d.html" % page), flags, 0o644)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)
        written += len(data)
    return written


def generate(root, count):
    """Writes the `count`-page site under `root`: the bytes of its pages."""
    os.makedirs(root, exist_ok=True)
    start = page_bytes(0, count)
    with open(os.path.join(root, "index.html"), "wb") as out:
        out.write(start)
    folders = (count - 1) // PER_DIRECTORY + 1
    tasks = [(root, folder, count) for folder in range(folders)]
    with multiprocessing.Pool(os.cpu_count()) as pool:
        return len(start) + sum(pool.imap_unordered(write_directory, tasks, chunksize=4))


def cached(count, log=sys.stderr):
    """The root of the `count`-page site in the cache, written first when missing."""
    root = os.path.join(CACHE, "v%d-%d" % (VERSION, count))
    if os.path.isdir(root):
        return root
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    print("writing the %d-page site into %s" % (count, root), file=log, flush=True)
    generate(partial, count)
    os.rename(partial, root)
    return root


def main():
    if len(sys.argv) not in (2, 3) or not sys.argv[1].isdigit() or int(sys.argv[1]) < 2:
        sys.exit("usage: bigsite.py N [DIRECTORY]   (N >= 2 pages)")
    count = int(sys.argv[1])
    if len(sys.argv) == 3:
        size = generate(sys.argv[2], count)
        print("%d pages, %d bytes, depth %d in %s" % (count, size, depth_of(count), sys.argv[2]))
    else:
        print(cached(count))


if __name__ == "__main__":
    main()
