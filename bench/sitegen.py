#!/usr/bin/env python3
"""Writes a site of N linked pages for crawl benchmarks and long crawls.

    sitegen.py DIRECTORY N

The site is served from its root: the start page is /index.html. Pages 1 to N-1
live in directories of 100 (d0/, d1/, ...; the first page of each directory is
its index.html). Every page is about 2 KB, holds ten relative links in the forms
that resolve the same everywhere (plain, "./", "../", server-root "/", a directory
with its closing "/", with a fragment, quoted and unquoted, an AREA and a tag over
several lines; no single quotes) and one image, shared by the pages of a directory.
Every page is reachable from the start page, most of them by several ways. Spread
over several servers, page n is linked to only on server n modulo their number,
by an absolute URL from the pages of the others.
"""
import os
import sys

PER_DIRECTORY = 100
PAGE_SIZE = 2048
# A 1x1 GIF.
IMAGE = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c"
                      "00000000010001000002024401003b")
FILLER = ("The keeper trims the wick before dusk and checks the oil; a lamp that "
          "smokes has its wick cut too long, and one that flickers wants a new "
          "chimney glass. ")


def directory_of(page):
    """The directory of page `page` ('' for the start page)."""
    return "" if page == 0 else "d%d/" % ((page - 1) // PER_DIRECTORY)


def name_of(page):
    if page == 0:
        return "index.html"
    slot = (page - 1) % PER_DIRECTORY
    return "index.html" if slot == 0 else "p%d.html" % slot


def relative(source, target):
    """`target` as seen from the directory of `source`."""
    here, there = directory_of(source), directory_of(target)
    if here == there:
        return name_of(target)
    if here == "":
        return there + name_of(target)
    if there == "":
        return "../" + name_of(target)
    return "../" + there + name_of(target)


def host_of(page, hosts):
    """The index in `hosts` of the server that serves page `page`: the pages take the
    servers in turn, so most links lead to another one."""
    return page % len(hosts) if hosts else 0


def link_forms(page, count, hosts=()):
    """The ten links of a page: (target page, text of the reference, tag form). A link
    to a page of another of `hosts` is absolute."""
    targets = [
        page + 1, page + 2, page + 3, page * 7 + 1, page * 13 + 5,
        page * 31 + 11, page // 2, page + PER_DIRECTORY, page - 1, page * 101 + 3,
    ]
    targets = [t % count for t in targets]
    links = []
    for slot, target in enumerate(targets):
        elsewhere = host_of(target, hosts) != host_of(page, hosts)
        if elsewhere:
            ref = hosts[host_of(target, hosts)] + directory_of(target) + name_of(target)
        else:
            ref = relative(page, target)
        if slot == 1 and not elsewhere and directory_of(page) == directory_of(target):
            ref = "./" + ref
        elif slot == 2 and not elsewhere:
            ref = "/" + directory_of(target) + name_of(target)
        elif slot == 7 and ref.endswith("/index.html"):
            ref = ref[: -len("index.html")]
        elif slot == 4:
            ref += "#part%d" % (page % 5)
        links.append((target, ref, slot))
    return links


def anchor(ref, slot):
    if slot == 5:
        return '<AREA SHAPE=rect COORDS="0,0,8,8" HREF="%s">' % ref
    if slot == 6:
        return '<A\n   CLASS="nav"\n   HREF="%s">back</A>' % ref
    if slot == 8 and '"' not in ref and " " not in ref:
        return "<a href=%s>previous</a>" % ref
    return '<A HREF="%s">page</A>' % ref


def page_text(page, count, hosts=()):
    image = "img.gif" if directory_of(page) else "d0/img.gif"
    parts = [
        "<HTML>\n<HEAD><TITLE>Page %d</TITLE></HEAD>\n<BODY BGCOLOR=\"#ffffff\">\n" % page,
        "<H1>Page %d</H1>\n<IMG SRC=\"%s\" WIDTH=1 HEIGHT=1 ALT=\"lamp\">\n" % (page, image),
        '<MAP NAME="m">\n',
    ]
    for _, ref, slot in link_forms(page, count, hosts):
        parts.append("<P>%s</P>\n" % anchor(ref, slot))
    parts.append("</MAP>\n")
    text = "".join(parts)
    closing = "</BODY>\n</HTML>\n"
    padding = PAGE_SIZE - len(text) - len(closing) - len("<P></P>\n")
    if padding > 0:
        text += "<P>" + (FILLER * (padding // len(FILLER) + 1))[:padding] + "</P>\n"
    return text + closing


def generate(root, count, hosts=()):
    """Writes the site under `root`; with `hosts` (base URLs ending in "/", each serving
    the whole of `root`) the pages are spread over those servers."""
    pages = 0
    images = 0
    size = 0
    for page in range(count):
        directory = os.path.join(root, directory_of(page))
        if page == 0 or (page - 1) % PER_DIRECTORY == 0:
            os.makedirs(directory, exist_ok=True)
            if page != 0:
                with open(os.path.join(directory, "img.gif"), "wb") as image:
                    image.write(IMAGE)
                images += 1
                size += len(IMAGE)
        text = page_text(page, count, hosts).encode("ascii")
        with open(os.path.join(directory, name_of(page)), "wb") as out:
            out.write(text)
        pages += 1
        size += len(text)
    return pages, images, size


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit() or int(sys.argv[2]) < 2:
        sys.exit("usage: sitegen.py DIRECTORY N   (N >= 2 pages)")
    pages, images, size = generate(sys.argv[1], int(sys.argv[2]))
    print("%d pages, %d images, %d bytes in %s" % (pages, images, size, sys.argv[1]))


if __name__ == "__main__":
    main()
