// Mirroring a documentation tree that nobody here wrote (the HTML manual of a
// Debian package), served by nginx, and comparing it with what an independent
// crawler finds by following every A HREF from the same index.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/nginx_server.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

// The API reference of libxml2-doc (in packages.txt): about fifty pages whose
// links also lead up into the rest of the manual, to other hosts and to other schemes.
const fs::path DOC_ROOT = "/usr/share/doc";
const std::string START_DIRECTORY = "/libxml2/html/html/";

// Follows <a href> only, with a real HTML parser and the standard URL joining,
// and prints the local path of every item it got below the start directory.
const char* const REFERENCE_CRAWLER = R"PY(
import sys, urllib.parse, urllib.request, urllib.error
from html.parser import HTMLParser

start, directory = sys.argv[1], sys.argv[2]
host = urllib.parse.urlsplit(start).netloc

class Anchors(HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []
    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs += [value for name, value in attrs if name == "href" and value is not None]

def wanted(url):
    parts = urllib.parse.urlsplit(url)
    return parts.scheme == "http" and parts.netloc == host and parts.path.startswith(directory)

seen, queue, stored = {start}, [start], set()
while queue:
    url = queue.pop(0)
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            body, kind, final = reply.read(), reply.headers.get("Content-Type", ""), reply.geturl()
    except urllib.error.HTTPError:
        continue
    path = urllib.parse.urlsplit(final).path
    stored.add("127.0.0.1" + path + ("index.html" if path.endswith("/") else ""))
    if kind != "text/html":
        continue
    parser = Anchors()
    parser.feed(body.decode("latin-1"))
    for href in parser.hrefs:
        target = urllib.parse.urldefrag(urllib.parse.urljoin(url, href))[0]
        if wanted(target) and target not in seen:
            seen.add(target)
            queue.append(target)
for path in sorted(stored):
    print(path)
)PY";

std::set<std::string> lines(const std::string& text) {
    std::set<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            result.insert(line);
    return result;
}

TEST(DocTree, MirrorsEveryPageReachableFromTheIndexAndNothingAbove) {
    ASSERT_TRUE(fs::exists(DOC_ROOT / "libxml2/html/html/index.html"))
        << "the package libxml2-doc of packages.txt must be installed";
    const fs::path root = makeTempDir("doctree");
    ASSERT_FALSE(root.empty());
    const fs::path data = root / "data";
    NginxServer server;
    ASSERT_EQ(server.start(DOC_ROOT.string()), 0) << "nginx must start";
    const std::string start =
        "http://127.0.0.1:" + std::to_string(server.port()) + START_DIRECTORY + "index.html";

    ProgramRun mirror;
    mirror.workDir = root.string();
    mirror.args = {"-Ld", "-I-", "-T" + data.string(), start};
    ASSERT_EQ(runProgram(mirror).exitCode, 0);
    writeFile(root / "crawler.py", REFERENCE_CRAWLER);
    ProgramRun crawler;
    crawler.program = "python3";
    crawler.workDir = root.string();
    crawler.args = {(root / "crawler.py").string(), start, START_DIRECTORY};
    const ProgramResult reference = runProgram(crawler);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    server.stop();

    const std::vector<std::string> files = filesBelow(data);
    const std::set<std::string> stored(files.begin(), files.end());
    const std::set<std::string> expected = lines(reference.out);
    ASSERT_GT(expected.size(), 30u) << "the reference crawler found too little to compare";

    for (const std::string& path : expected)
        EXPECT_EQ(stored.count(path), 1u) << path << " is reachable by A HREF but was not stored";
    for (const std::string& path : stored)
        EXPECT_EQ(path.rfind("127.0.0.1" + START_DIRECTORY, 0), 0u)
            << path << " lies outside the start directory";
    std::printf("doc tree: %zu items reachable by A HREF, %zu stored\n", expected.size(),
                stored.size());
    fs::remove_all(root);
}

} // namespace
