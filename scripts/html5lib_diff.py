#!/usr/bin/python3
"""Compares the start tags of the HTML reader with those html5lib's parser takes.

    scripts/html5lib_diff.py DUMP_TOOL DIR_OR_FILE...

The parser, not the bare tokenizer, is the reference: it is what puts the
tokenizer into the text states of SCRIPT, STYLE, TEXTAREA and the like, and
keeps it out of them in SVG and MathML. The tags are taken where the parser
takes them from the tokenizer, before it renames SVG and MathML attributes or
drops a second BODY, so the two lists are token for token comparable.
Accepted differences (none occur in the documentation trees; the reader keeps
to the tokenizer's rules where a tree builder's insertion mode would matter):
- a SCRIPT or STYLE that the parser ignores (STYLE inside SELECT, anything in
  a FRAMESET but NOFRAMES) still has its body read as text;
- "</br>" and "</p>" in SVG or MathML end the foreign content, as the current
  standard says and html5lib 1.1, which is older, does not;
- SVG and MathML names and attributes stay lower case: the parser's case
  fixes come after the tags are taken, and tags the parser drops (a second
  HTML or BODY) or moves out of tables are compared as the tokenizer gave them.

Prints the counts and each page that differs with its first differences;
exits 1 when any page differs, 77 (skipped) when html5lib or every tree is
missing (QUILL_DIFF_ANY=1 compares whatever is given, the cases of
tests/data/html alone too). Directories that do not exist are passed over.
"""
import multiprocessing
import os
import subprocess
import sys

try:
    import html5lib
    from html5lib import _tokenizer, html5parser
    from html5lib.constants import tokenTypes
except ImportError:
    print("html5lib is not installed (Debian: python3-html5lib)")
    sys.exit(77)

START_TAG = tokenTypes["StartTag"]
taken = []

_iterate = _tokenizer.HTMLTokenizer.__iter__


def recording_iter(self):
    for token in _iterate(self):
        if token["type"] == START_TAG:
            taken.append((token["name"], list(token["data"].items())))
        yield token


_tokenizer.HTMLTokenizer.__iter__ = recording_iter
_reset = html5parser.HTMLParser.reset


def recording_reset(self):
    # A change of encoding found late starts the parse again.
    del taken[:]
    _reset(self)


html5parser.HTMLParser.reset = recording_reset


def escaped(text):
    out = []
    for c in text:
        if c == "\t":
            out.append("\\t")
        elif c == "\n":
            out.append("\\n")
        elif c == "\\":
            out.append("\\\\")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def html5lib_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    del taken[:]
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"))
    parser.parse(data, useChardet=False)
    lines = []
    for name, attributes in taken:
        fields = [escaped(name)] + ["%s=%s" % (escaped(k), escaped(v)) for k, v in attributes]
        lines.append("\t".join(fields))
    return lines


def pages_of(roots):
    pages = []
    for root in roots:
        if os.path.isfile(root):
            pages.append(root)
            continue
        for folder, _, files in os.walk(root, followlinks=True):
            pages.extend(os.path.join(folder, f) for f in files if f.endswith((".html", ".htm")))
    return sorted(pages)


def reader_lines(tool, pages):
    result = subprocess.run([tool], input="\n".join(pages) + "\n", capture_output=True,
                            check=True, encoding="utf-8", errors="surrogateescape")
    lines = {}
    current = None
    for line in result.stdout.split("\n"):
        if line.startswith("== "):
            current = lines.setdefault(line[3:], [])
        elif current is not None and line:
            current.append(line)
    return lines


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    roots = [r for r in sys.argv[2:] if os.path.exists(r)]
    pages = pages_of(roots)
    if not any(os.path.isdir(r) and not r.rstrip("/").endswith("tests/data/html") for r in roots) \
            and os.environ.get("QUILL_DIFF_ANY") != "1":
        print("no documentation tree installed (Debian: python3-doc, postgresql-doc-15)")
        return 77
    ours = reader_lines(tool, pages)
    # html5lib is the slow half: one parser per processor, each with its own record.
    with multiprocessing.Pool() as pool:
        parsed = pool.map(html5lib_lines, pages, chunksize=16)
    tags = 0
    differing = 0
    differences = 0
    for page, theirs in zip(pages, parsed):
        mine = ours.get(page, [])
        tags += len(theirs)
        if mine == theirs:
            continue
        differing += 1
        shown = 0
        print("differs: %s (%d tags here, %d in html5lib)" % (page, len(mine), len(theirs)))
        for i in range(max(len(mine), len(theirs))):
            a = mine[i] if i < len(mine) else "(none)"
            b = theirs[i] if i < len(theirs) else "(none)"
            if a != b:
                differences += 1
                if shown < 3:
                    print("  tag %d\n    reader:   %s\n    html5lib: %s" % (i + 1, a, b))
                    shown += 1
    print("%d pages, %d start tags compared, %d pages differ, %d tags differ"
          % (len(pages), tags, differing, differences))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
