// The tag scanner and the HTML reader over a large generated HTML file, or
// over the pages of a directory tree, beside a plain read of the same bytes.
//   scanner_bench [megabytes]   (default 64)
//   scanner_bench DIRECTORY     every .html and .htm file below it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "links/htmlreader.h"
#include "links/tagscan.h"
#include "platform/readfile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pages as they come: text, tags of every kind the scanner knows and many it does not,
// attributes with and without quotes, tags over several lines, comments.
void writePage(std::FILE* out, unsigned n) {
    std::fprintf(out,
                 "<HTML>\r\n<HEAD><TITLE>Page %u</TITLE>\r\n"
                 "<META NAME=\"keywords\" CONTENT=\"lamps, wicks, oil\"></HEAD>\r\n"
                 "<BODY BGCOLOR=\"#ffffff\" BACKGROUND=\"img/paper%u.png\">\r\n"
                 "<!-- page %u of the generated book -->\r\n"
                 "<H1>Chapter %u</H1>\r\n<P>The keeper trims the wick before dusk and "
                 "checks the oil; a lamp that smokes has its wick cut too long.</P>\r\n"
                 "<P><A HREF=\"p%u.html\">next</A> | <a href=../up/p%u.html>up</a> |\r\n"
                 "<A\r\n  CLASS=\"nav\" TITLE=\"the contents\"\r\n  HREF=\"/book/index.html#c%u\">"
                 "contents</A></P>\r\n"
                 "<TABLE BORDER=1><TR><TD>Colza</TD><TD>9</TD></TR>"
                 "<TR><TD>Paraffin</TD><TD>11</TD></TR></TABLE>\r\n"
                 "<IMG SRC=\"img/lamp%u.gif\" WIDTH=16 HEIGHT=16 ALT=\"lamp\">\r\n"
                 "<APPLET CODEBASE=\"classes\" CODE=\"Clock%u.class\" WIDTH=9></APPLET>\r\n"
                 "<SCRIPT>if (a < b && c > d) { show(); }</SCRIPT>\r\n"
                 "<FORM ACTION=\"/cgi/find\"><INPUT TYPE=text NAME=q></FORM>\r\n"
                 "</BODY>\r\n</HTML>\r\n",
                 n, n % 7, n, n, n + 1, n / 10, n % 50, n % 13, n % 3);
}

std::string makeFile(long megabytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/scanner-bench-XXXXXX.html";
    int fd = mkstemps(path.data(), 5);
    if (fd < 0) {
        std::perror("mkstemps");
        std::exit(1);
    }
    std::FILE* out = fdopen(fd, "w");
    long target = megabytes * 1024 * 1024;
    for (unsigned n = 0; std::ftell(out) < target; ++n)
        writePage(out, n);
    std::fclose(out);
    return path;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

using Paths = std::vector<std::string>;

// A plain read: the same bytes through the same kind of stream, in large blocks.
// Opening the files is part of every run, as it is of a crawl.
double plainRead(const Paths& paths, long& bytes) {
    static char block[1 << 16];
    Clock::time_point start = Clock::now();
    bytes = 0;
    for (const std::string& path : paths) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        for (;;) {
            std::size_t got = std::fread(block, 1, sizeof block, file);
            if (got == 0)
                break;
            bytes += static_cast<long>(got);
        }
        std::fclose(file);
    }
    return seconds(start);
}

// The floor of any scanner that reads one character at a time through the stream.
double characterRead(const Paths& paths) {
    Clock::time_point start = Clock::now();
    unsigned long sum = 0;
    for (const std::string& path : paths) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        for (;;) {
            int c = getc_unlocked(file);
            if (c == EOF)
                break;
            sum += static_cast<unsigned>(c);
        }
        std::fclose(file);
    }
    double elapsed = seconds(start);
    if (sum == 1) // keeps the loop from being optimised away
        std::puts("");
    return elapsed;
}

double scan(const Paths& paths, long counts[4], long& tags) {
    std::string tag;
    std::string ref;
    Clock::time_point start = Clock::now();
    tags = 0;
    for (const std::string& path : paths) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        while (nextTagText(file, tag)) {
            ++counts[scanTag(tag, ref)];
            ++tags;
        }
        std::fclose(file);
    }
    return seconds(start);
}

// The HTML reader reads a page whole; the buffers are kept from page to page.
double read(const Paths& paths, long& refCount) {
    std::string page;
    std::vector<PageRef> refs;
    Clock::time_point start = Clock::now();
    refCount = 0;
    for (const std::string& path : paths) {
        readWholeFile(path, page);
        refs.clear();
        readPageRefs(page, {}, refs);
        refCount += static_cast<long>(refs.size());
    }
    return seconds(start);
}

Paths pagesBelow(const std::string& dir) {
    Paths paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::follow_directory_symlink)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".html" || ext == ".htm"))
            paths.push_back(entry.path().string());
    }
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    const bool tree = argc > 1 && std::filesystem::is_directory(argv[1]);
    long megabytes = argc > 1 && !tree ? std::atol(argv[1]) : 64;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: scanner_bench [megabytes | directory]\n");
        return 1;
    }
    Paths paths = tree ? pagesBelow(argv[1]) : Paths{makeFile(megabytes)};
    long bytes = 0;
    plainRead(paths, bytes); // warms the page cache, so all runs read from memory
    double bestRead = 1e9;
    double bestScan = 1e9;
    double bestCharacters = 1e9;
    double bestReader = 1e9;
    long counts[4] = {};
    long tags = 0;
    long refs = 0;
    for (int round = 0; round < 3; ++round) {
        double r = plainRead(paths, bytes);
        bestRead = r < bestRead ? r : bestRead;
        double c = characterRead(paths);
        bestCharacters = c < bestCharacters ? c : bestCharacters;
        long roundCounts[4] = {};
        double s = scan(paths, roundCounts, tags);
        if (s < bestScan) {
            bestScan = s;
            for (int i = 0; i < 4; ++i)
                counts[i] = roundCounts[i];
        }
        double h = read(paths, refs);
        bestReader = h < bestReader ? h : bestReader;
    }
    if (!tree)
        std::remove(paths.front().c_str());
    double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("pages:      %zu, %.1f MB of HTML, %ld tags (%ld links, %ld images, %ld applets)\n",
                paths.size(), mb, tags, counts[REF_LINK], counts[REF_IMAGE], counts[REF_APPLET]);
    std::printf("plain read: %8.3f s  %9.1f MB/s\n", bestRead, mb / bestRead);
    std::printf("getc loop:  %8.3f s  %9.1f MB/s\n", bestCharacters, mb / bestCharacters);
    std::printf("scanner:    %8.3f s  %9.1f MB/s  (%.1f times the plain read)\n", bestScan,
                mb / bestScan, bestScan / bestRead);
    std::printf("reader:     %8.3f s  %9.1f MB/s  (%.1f times the plain read, %ld references)\n",
                bestReader, mb / bestReader, bestReader / bestRead, refs);
    return 0;
}
