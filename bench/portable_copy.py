#!/usr/bin/env python3
"""An offline copy that travels: the python3 documentation mirrored with -P -K
from nginx, then checked as a user would carry it to a USB stick.

    portable_copy.py

nginx serves Debian's python3-doc tree on 127.0.0.1 with compression on; the
program makes its offline copy ("quillomat -P -K -Ld URL", QUILL_ARGS after
those options) into a fresh directory. Then:
  - no stored name holds a character a vfat file system refuses, is a device
    name, or ends in a dot or a blank, and no side file (`name|orig`) is left;
  - the tree's apparent size (the state folder aside) over the decoded bytes
    of the items it holds (the served files' own sizes), at most 1.05, and the
    state folder's over the tree's, at most 0.25;
  - scripts/deadrefs.py finds no dead local reference and none back to the
    server;
  - the tree is copied with cp -r onto a vfat image (mkfs.vfat) mounted as a
    desktop mounts a stick: through FUSE (fusefat), since a loop mount needs
    the kernel's vfat, which a container often lacks; where FUSE cannot be
    had either, it goes through mtools, which applies vfat's own name rules,
    and is read back. Every name and every byte must be as it was;
  - the start page rendered in headless Chromium from the tree and from the
    stick gives the same picture.
Prints each figure and whether its goal is met; exits 1 when one is not.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accesslog  # noqa: E402
import packages  # noqa: E402
import program  # noqa: E402
from crawl_bench import start_nginx, timed  # noqa: E402
from docs_bench import DOCS, http_block  # noqa: E402

TOP = os.path.dirname(HERE)
STATE_FOLDER = ".quillomat"
REFUSED = re.compile(r'[|<>:"\\?*\x00-\x1f\x7f]')
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % n for n in range(1, 10)} | {
    "LPT%d" % n for n in range(1, 10)}


def refused_name(name):
    """Why vfat would refuse a name, or None."""
    if REFUSED.search(name):
        return "a refused character"
    if name.endswith((".", " ")):
        return "a closing dot or blank"
    if name.split(".")[0].upper() in DEVICES:
        return "a device name"
    return None


def walk(tree, skip=()):
    """Every file below `tree` by its path from there, the folders in `skip` aside."""
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(folder, d), tree) not in skip]
        for name in files:
            yield os.path.relpath(os.path.join(folder, name), tree)


def apparent_size(tree, skip=()):
    return sum(os.path.getsize(os.path.join(tree, p)) for p in walk(tree, skip))


def served_bytes(log_path, offset):
    """The decoded sizes of the files the run received whole (status 200)."""
    total = 0
    seen = set()
    with open(log_path, "rb") as log:
        log.seek(offset)
        for line in log.read().decode("latin-1").splitlines():
            fields = line.split()
            if fields[1] != "200":
                continue
            path = fields[5].split("?")[0]
            path = re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), path)
            local = os.path.join(DOCS, path.lstrip("/"))
            if os.path.isdir(local):
                local = os.path.join(local, "index.html")
            if local not in seen and os.path.isfile(local):
                seen.add(local)
                total += os.path.getsize(local)
    return total


def vfat_image(tree, work):
    image = os.path.join(work, "stick.img")
    megabytes = apparent_size(tree) * 3 // (1 << 20) + 64
    subprocess.run(["truncate", "-s", "%dM" % megabytes, image], check=True)
    subprocess.run(["mkfs.vfat", "-F", "32", image], check=True, stdout=subprocess.DEVNULL)
    return image


def mounted_on_fuse(path):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == path and line.split()[2].startswith("fuse")
                   for line in mounts)


def onto_stick(tree, work):
    """The tree copied with cp -r onto a vfat image mounted through FUSE
    (fusefat) as a desktop mounts a stick; the mount point, or None where
    FUSE cannot be had."""
    image = vfat_image(tree, work)
    stick = os.path.join(work, "stick")
    os.makedirs(stick)
    started = subprocess.run(["fusefat", "-o", "rw+,umask=022", image, stick],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if started.returncode != 0 or not mounted_on_fuse(stick):
        return None
    # A name vfat refuses fails its file and shows as a missing one; a name
    # clash overwrites, and shows the same way.
    subprocess.run(["cp", "-r"] + [os.path.join(tree, e) for e in os.listdir(tree)] + [stick])
    return stick


def through_mtools(tree, work):
    """The tree written onto a vfat image with mtools, which applies vfat's
    own name rules, and read back; the copy's folder."""
    image = vfat_image(tree, work)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    # -D o: a name clash overwrites, so that one would show as a missing file;
    # a name vfat refuses stops the copy there, and shows the same way.
    subprocess.run(["mcopy", "-s", "-Q", "-D", "o", "-i", image]
                   + [os.path.join(tree, e) for e in os.listdir(tree)] + ["::/"],
                   env=env)
    back = os.path.join(work, "back")
    os.makedirs(back)
    subprocess.run(["mcopy", "-s", "-n", "-i", image, "::/*", back], check=True, env=env)
    return back


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def screenshot(browser, page, out, work):
    argv = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + tempfile.mkdtemp(dir=work), "--window-size=1280,2000",
            "--hide-scrollbars", "--screenshot=" + out, "file://" + page]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    return digest(out)


def main():
    binary = program.binary()
    packages.ensure(["nginx", "python3-doc", "dosfstools", "fusefat", "mtools", "chromium"])
    work = tempfile.mkdtemp(prefix="quill-portable-")
    goals = []
    stick = None
    try:
        server, port = start_nginx(work, DOCS, http=http_block(work))
        try:
            log_path = os.path.join(work, "access.log")
            log = accesslog.Log(log_path)
            data = os.path.join(work, "mirror")
            argv = [binary, "-P", "-K", "-Ld"] + program.args() + [
                "-T" + data, "http://127.0.0.1:%d/index.html" % port]
            elapsed, _, _ = timed(argv, work, program.console_env())
            counts = log.counts()
            decoded = served_bytes(log_path, log.offset)
        finally:
            server.terminate()
            server.wait()
        files = list(walk(data, skip=(STATE_FOLDER,)))
        print("copy: %d files, %d requests, %.1f s" % (len(files), counts["requests"], elapsed))

        bad = [(p, why) for p in files for part in p.split(os.sep)
               for why in [refused_name(part)] if why]
        for path, why in bad[:10]:
            print("  refused by vfat (%s): %s" % (why, path))
        goals.append(("no name vfat refuses, no side file", not bad))

        tree = apparent_size(data, skip=(STATE_FOLDER,))
        state = apparent_size(os.path.join(data, STATE_FOLDER))
        print("tree %d bytes, decoded bytes served %d (%.3f); state folder %d bytes (%.3f)"
              % (tree, decoded, tree / decoded, state, state / tree))
        goals.append(("tree <= 1.05 x decoded bytes served", tree <= 1.05 * decoded))
        goals.append(("state folder <= 0.25 x tree", state <= 0.25 * tree))

        dead = subprocess.run([sys.executable, os.path.join(TOP, "scripts", "deadrefs.py"), data],
                              stdout=subprocess.PIPE, text=True)
        print("deadrefs:", dead.stdout.strip().replace("\n", "; "))
        goals.append(("no dead reference, none back to the server", dead.returncode == 0))

        copy = os.path.join(work, "copy")
        shutil.copytree(data, copy, ignore=shutil.ignore_patterns(STATE_FOLDER))
        back = stick = onto_stick(copy, work)
        if stick is None:
            print("  no FUSE for fusefat here: the copy goes through mtools")
            back = through_mtools(copy, work)
        returned = sorted(walk(back))
        same = returned == sorted(files) and all(
            digest(os.path.join(back, p)) == digest(os.path.join(data, p)) for p in files)
        if not same:
            missing = sorted(set(files) - set(returned))[:5]
            extra = sorted(set(returned) - set(files))[:5]
            print("  vfat changed the tree: missing %s, new %s" % (missing, extra))
        goals.append(("on vfat: every name and byte as it was", same))

        browser = chromium()
        start = os.path.join("127.0.0.1", "index.html")
        if browser and os.path.exists(os.path.join(back, start)):
            here = screenshot(browser, os.path.join(data, start), os.path.join(work, "a.png"), work)
            there = screenshot(browser, os.path.join(back, start), os.path.join(work, "b.png"),
                               work)
            goals.append(("the start page renders the same from the stick", here == there))
        else:
            print("  no chromium, or no start page: the rendering is not compared")
    finally:
        if stick is not None:
            subprocess.run(["fusermount", "-u", stick])
        shutil.rmtree(work, ignore_errors=True)
    failed = False
    for goal, met in goals:
        print("  %s: %s" % (goal, "met" if met else "NOT met"))
        failed = failed or not met
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
