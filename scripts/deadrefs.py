#!/usr/bin/env python3
"""Checks a tree stored for offline use (quillomat -K).

Walks DATA (the data directory: one folder per host), reads every stored HTML
page and style sheet, and counts
  - local references (relative ones) that point at no stored file, and
  - references back to a server for an item that is stored, which a browser
    opening the tree from disk would fetch from the network.

    scripts/deadrefs.py [-v] DATA

Prints both counts; ends with 1 when either is not 0, 2 on a usage error.
Side files of the program (names with '|') are not pages of the tree.
"""
import html.parser
import os
import re
import sys
import urllib.parse

# (element, attribute) pairs that hold one URL; srcset holds several.
URL_ATTRIBUTES = {
    ("a", "href"), ("area", "href"), ("link", "href"), ("img", "src"), ("script", "src"),
    ("frame", "src"), ("iframe", "src"), ("source", "src"), ("video", "src"),
    ("video", "poster"), ("audio", "src"), ("track", "src"), ("embed", "src"),
    ("object", "data"), ("body", "background"), ("input", "src"),
}
SRCSET_ELEMENTS = {"img", "source"}
CSS_URL = re.compile(r"""url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)|@import\s+(?:"([^"]*)"|'([^']*)')""")
CSS_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def css_refs(text):
    text = CSS_COMMENT.sub("", text)
    for match in CSS_URL.finditer(text):
        value = next((group for group in match.groups() if group is not None), "")
        if value:
            yield value


def srcset_urls(value):
    for candidate in value.split(","):
        words = candidate.split()
        if words:
            yield words[0]


class PageRefs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if (tag, name) in URL_ATTRIBUTES:
                self.refs.append(value.strip())
            elif name == "srcset" and tag in SRCSET_ELEMENTS:
                self.refs.extend(srcset_urls(value))
            elif name == "style":
                self.refs.extend(css_refs(value))
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.refs.extend(css_refs(data))


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="replace")


def references(path):
    text = read_text(path)
    if path.endswith(".css"):
        return list(css_refs(text))
    parser = PageRefs()
    parser.feed(text)
    return parser.refs


def stored_name(data, url):
    """The file a -K run stores the item of an absolute URL as, or None."""
    parts = urllib.parse.urlsplit(url)
    if not parts.hostname:
        return None
    host = parts.netloc.rsplit("@", 1)[-1]
    host = host.split("]")[0] + "]" if host.startswith("[") else host.split(":")[0]
    host = host.replace(":", ".")
    segments = [urllib.parse.unquote(segment) for segment in parts.path.split("/")[1:]]
    name = os.path.join(data, host, *[s.replace("/", "_") for s in segments])
    if not segments or segments[-1] == "":
        name = os.path.join(name, "index.html")
    if parts.query:
        name += "?" + parts.query
    for candidate in (name, name + ".html", name + ".css", os.path.join(name, "index.html")):
        if os.path.isfile(candidate):
            return candidate
    return None


def main(argv):
    verbose = "-v" in argv
    args = [a for a in argv if a != "-v"]
    if len(args) != 1 or not os.path.isdir(args[0]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    data = args[0]
    pages = dead = remote = 0
    for directory, _, files in os.walk(data):
        for name in files:
            if "|" in name or not name.lower().endswith((".html", ".htm", ".css")):
                continue
            path = os.path.join(directory, name)
            pages += 1
            for ref in references(path):
                scheme = urllib.parse.urlsplit(ref).scheme.lower()
                if scheme in ("http", "https") or ref.startswith("//"):
                    url = ref if scheme else "http:" + ref
                    if stored_name(data, urllib.parse.urldefrag(url)[0]) is not None:
                        remote += 1
                        if verbose:
                            print(f"{path}: to the server: {ref}")
                    continue
                if scheme or ref.startswith("#") or ref == "":
                    continue
                target = urllib.parse.unquote(urllib.parse.urldefrag(ref)[0].split("?")[0])
                if not os.path.isfile(os.path.join(directory, target)):
                    dead += 1
                    if verbose:
                        print(f"{path}: dead: {ref}")
    print(f"{pages} pages and style sheets")
    print(f"{dead} dead local references")
    print(f"{remote} references to the server for stored items")
    return 1 if dead or remote else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
