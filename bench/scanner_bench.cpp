// The tag scanner over a large generated HTML file, beside a plain read of the same file.
//   scanner_bench [megabytes]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "links/tagscan.h"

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

// A plain read: the same bytes through the same kind of stream, in large blocks.
double plainRead(const std::string& path, long& bytes) {
    static char block[1 << 16];
    std::FILE* file = std::fopen(path.c_str(), "r");
    Clock::time_point start = Clock::now();
    bytes = 0;
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0)
            break;
        bytes += static_cast<long>(got);
    }
    double elapsed = seconds(start);
    std::fclose(file);
    return elapsed;
}

// The floor of any scanner that reads one character at a time through the stream.
double characterRead(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    Clock::time_point start = Clock::now();
    unsigned long sum = 0;
    for (;;) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        sum += static_cast<unsigned>(c);
    }
    double elapsed = seconds(start);
    std::fclose(file);
    if (sum == 1) // keeps the loop from being optimised away
        std::puts("");
    return elapsed;
}

double scan(const std::string& path, long counts[4], long& tags) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    TagReader reader{file, false, 0};
    char tag[TAG_TEXT_SIZE];
    char applet[APPLET_BUFFER_SIZE];
    Clock::time_point start = Clock::now();
    tags = 0;
    while (nextTagText(reader, tag)) {
        const char* ref = nullptr;
        ++counts[scanTag(tag, applet, &ref)];
        ++tags;
    }
    double elapsed = seconds(start);
    std::fclose(file);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? std::atol(argv[1]) : 64;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: scanner_bench [megabytes]\n");
        return 1;
    }
    std::string path = makeFile(megabytes);
    long bytes = 0;
    plainRead(path, bytes); // warms the page cache, so both runs read from memory
    double bestRead = 1e9;
    double bestScan = 1e9;
    double bestCharacters = 1e9;
    long counts[4] = {};
    long tags = 0;
    for (int round = 0; round < 3; ++round) {
        double r = plainRead(path, bytes);
        bestRead = r < bestRead ? r : bestRead;
        double c = characterRead(path);
        bestCharacters = c < bestCharacters ? c : bestCharacters;
        long roundCounts[4] = {};
        double s = scan(path, roundCounts, tags);
        if (s < bestScan) {
            bestScan = s;
            for (int i = 0; i < 4; ++i)
                counts[i] = roundCounts[i];
        }
    }
    std::remove(path.c_str());
    double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("file:       %.1f MB of HTML, %ld tags (%ld links, %ld images, %ld applets)\n", mb,
                tags, counts[REF_LINK], counts[REF_IMAGE], counts[REF_APPLET]);
    std::printf("plain read: %8.3f s  %9.1f MB/s\n", bestRead, mb / bestRead);
    std::printf("getc loop:  %8.3f s  %9.1f MB/s\n", bestCharacters, mb / bestCharacters);
    std::printf("scanner:    %8.3f s  %9.1f MB/s  (%.1f times the plain read)\n", bestScan,
                mb / bestScan, bestScan / bestRead);
    return 0;
}
