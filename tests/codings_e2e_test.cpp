// Coded bodies fetched by the program as a user runs it in batch mode: nginx
// gzipping pages for the persistent mode that asks for it, and a scripted
// server that sends codings unasked to the classic mode, stacked, broken,
// as bombs and as archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/encoders.h"
#include "tests/support/files.h"
#include "tests/support/nginx_server.h"
#include "tests/support/program_run.h"
#include "tests/support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

// The running number makes each line different, so a lost, repeated or swapped stretch shows in
// the comparison.
std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line + std::to_string(i) + "\n";
    return text;
}

long countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

bool hasMessage(const std::vector<std::string>& lines, const std::string& message) {
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Whether the file holds `expected`; long bodies are told apart by size and
// the first byte that differs, not printed.
::testing::AssertionResult holds(const std::string& path, const std::string& expected) {
    const std::string actual = readFile(path);
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // The form with both ends stops at the shorter text, so when one is the beginning of the
    // other, the offset reported is the shorter length.
    const auto differ =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << path << ": " << actual.size() << " bytes, not " << expected.size()
           << "; they differ from byte " << (differ.first - actual.begin());
}

class CodedBodies : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("codings");
        ASSERT_FALSE(root.empty());
        work = root + "/work";
        data = root + "/data";
        fs::create_directories(work);
        // The host's folder is made in advance so that a test can place the copy of an earlier run
        // in it.
        fs::create_directories(data + "/127.0.0.1");
    }
    void TearDown() override { removeTree(root); }

    // Returns the program's messages, not its exit code; an end by a signal fails the test. -T
    // goes in front so that a test names only its own options and URLs.
    std::vector<std::string> run(std::vector<std::string> args) {
        ProgramRun program;
        program.workDir = work;
        program.args = std::move(args);
        program.args.insert(program.args.begin(), "-T" + data);
        const ProgramResult result = runProgram(program);
        EXPECT_EQ(result.signal, 0);
        return programMessages(result.out);
    }
    // path starts with a slash and follows the host's folder directly; the server's port has no
    // part in the name.
    std::string stored(const std::string& path) const { return data + "/127.0.0.1" + path; }

    std::string root, work, data;
};

// A 200 reply of `body` with the given header lines; with its Content-Length
// (of the coded bytes) or framed by the close.
std::string reply(const std::string& body, const std::string& headers, bool length = true) {
    // Each line in headers must bring its own CRLF, as the next header follows it at once.
    std::string text = "HTTP/1.1 200 OK\r\n" + headers;
    if (length)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

TEST_F(CodedBodies, PersistentModeAsksNginxForGzipAndFollowsTheDecodedLinks) {
    const std::string site = root + "/site";
    fs::create_directories(site);
    // The style link opens the page and the next link stands after 200 lines, so next.html is
    // found only if the body is decoded to its end; last.txt in turn hangs on the decoded
    // next.html.
    const std::string index = "<html><body><a href=\"style.css\">style</a>\n" +
                              repeated("<p>an index line ", 200) +
                              "<a href=\"next.html\">next</a></body></html>\n";
    const std::string next = repeated("<p>the next page ", 200) + "<a href=\"last.txt\">last</a>\n";
    const std::string style = repeated("p.x { color: red } /* ", 100);
    writeFile(site + "/index.html", index);
    writeFile(site + "/next.html", next);
    writeFile(site + "/style.css", style);
    writeFile(site + "/last.txt", "last\n");
    NginxServer server;
    NginxOptions options;
    options.gzip = true;
    ASSERT_EQ(server.start(site, {"127.0.0.1"}, nullptr, options), 0);
    const std::string start = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html";

    const std::vector<std::string> messages = run({"-N4", start});
    EXPECT_TRUE(holds(stored("/index.html"), index)) << joined(messages);
    EXPECT_TRUE(holds(stored("/next.html"), next));
    EXPECT_TRUE(holds(stored("/style.css"), style));
    EXPECT_EQ(readFile(stored("/last.txt")), "last\n");
    // The count reported is that of the decoded page, not of the gzipped bytes that crossed the
    // wire.
    EXPECT_TRUE(hasMessage(messages, std::to_string(index.size()) + " Bytes received."))
        << joined(messages);
    EXPECT_EQ(countStarting(messages, "Server said it'd send"), 0) << joined(messages);
    const std::string log = server.accessLog();
    // The last two quoted fields are the codings the program asked for and the one nginx applied,
    // so a page sent plain would fail here.
    EXPECT_NE(log.find("GET /index.html HTTP/1.1 \"127.0.0.1:" + std::to_string(server.port()) +
                       "\" \"-\" \"-\" \"gzip, deflate, br, zstd\" \"gzip\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /style.css HTTP/1.1"), std::string::npos) << log;
    // One line for each request: the start page, next.html, style.css and last.txt, so nothing was
    // fetched twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;

    // The classic mode asks for no coding, and nginx sends none.
    fs::remove_all(data);
    // With the data folder gone, a stored next.html can only come from this run.
    run({"-N0", start});
    EXPECT_TRUE(holds(stored("/next.html"), next));
    // The log goes on growing, so cutting off the length of the first run's text leaves the second
    // run's requests.
    const std::string classic = server.accessLog().substr(log.size());
    EXPECT_NE(classic.find("GET /index.html HTTP/1.0"), std::string::npos) << classic;
    EXPECT_EQ(classic.find("gzip"), std::string::npos) << classic;
}

TEST_F(CodedBodies, ClassicModeDecodesWhatAServerSendsUnasked) {
    const std::string text = repeated("a line of the body, line ", 3000);
    const std::string gzip = encodeWith(Encoder::Gzip, text);
    const std::string page = "<html><body><a href=\"/linked.txt\">linked</a>" +
                             repeated("<p>page ", 100) + "</body></html>\n";
    const std::string archive = encodeWith(Encoder::Gzip, "an archive's bytes");
    const struct {
        const char* path;
        // Codings are listed in the order they were applied and undone from the last: for "gzip,
        // br" the text is gzipped first and Brotli packs the result. Names match without regard to
        // case, and deflate covers both zlib-wrapped and raw data.
        std::string headers;
        std::string body;
        // When false, the reply states no length and the body ends where the server closes the
        // connection.
        bool length;
        std::string stored;
    } items[] = {
        {"/gzip.txt", "Content-Encoding: gzip\r\n", gzip, true, text},
        {"/x-gzip.txt", "Content-Encoding: X-GZIP\r\n", gzip, false, text},
        {"/zlib.txt", "Content-Encoding: deflate\r\n", encodeWith(Encoder::Zlib, text), true, text},
        {"/raw.txt", "Content-Encoding: deflate\r\n", encodeWith(Encoder::RawDeflate, text), true,
         text},
        {"/br.txt", "Content-Encoding: br\r\n", encodeWith(Encoder::Brotli, text), false, text},
        {"/zstd.txt", "Content-Encoding: zstd\r\n", encodeWith(Encoder::Zstd, text), true, text},
        {"/identity.txt", "Content-Encoding: identity\r\n", text, true, text},
        // Two codings, on one line or on two.
        {"/stack.txt", "Content-Encoding: gzip, br\r\n",
         encodeWith(Encoder::Brotli, encodeWith(Encoder::Gzip, text)), true, text},
        {"/lines.txt", "Content-Encoding: zstd\r\nContent-Encoding: deflate\r\n",
         encodeWith(Encoder::Zlib, encodeWith(Encoder::Zstd, text)), false, text},
        // An archive sent with its own coding is stored as sent.
        {"/kept.tgz", "Content-Type: application/x-tar\r\nContent-Encoding: gzip\r\n", archive,
         true, archive},
        {"/page.html", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n",
         encodeWith(Encoder::Gzip, page), true, page},
        {"/linked.txt", "", "linked\n", true, "linked\n"},
    };
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    std::vector<std::string> args = {"-N0"};
    for (const auto& item : items) {
        server.addFor(item.path, {reply(item.body, item.headers, item.length)});
        // linked.txt is left out of the start URLs, so it is stored only when the link in the
        // gzipped page is read.
        if (std::string(item.path) != "/linked.txt")
            args.push_back(server.url(item.path));
    }

    const std::vector<std::string> messages = run(args);
    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        EXPECT_TRUE(holds(stored(item.path), item.stored)) << joined(messages);
    }
    // Nine items end as text: six with one coding, the identity one and the two with two codings;
    // each must report the decoded size.
    EXPECT_EQ(countStarting(messages, std::to_string(text.size()) + " Bytes received."), 9);
    EXPECT_EQ(countStarting(messages, "Server said it'd send"), 0) << joined(messages);
    EXPECT_EQ(countStarting(messages, "Can't decode"), 0) << joined(messages);
    for (const std::string& request : server.requests()) {
        EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
        EXPECT_NE(request.find(" HTTP/1.0\r\n"), std::string::npos) << request;
    }
}

TEST_F(CodedBodies, BodyThatCannotBeDecodedKeepsTheEarlierCopy) {
    const std::string text = repeated("a line of the body, line ", 3000);
    const std::string gzip = encodeWith(Encoder::Gzip, text);
    std::string corrupt = gzip;
    // XOR with a nonzero value changes each of these 100 bytes, while the gzip header before them
    // stays whole, so decoding starts well and fails inside the data.
    for (std::size_t at = 100; at < 200; ++at)
        corrupt[at] = static_cast<char>(corrupt[at] ^ 0x33);
    // 64 MiB of zeros shrink to a tiny fraction of that, so the coded body is small and only its
    // expansion can give it away.
    const std::string bomb = encodeWith(Encoder::Gzip, std::string(std::size_t{64} << 20, '\0'));
    const std::string cut = gzip.substr(0, gzip.size() / 2);
    const struct {
        // The message names the layer that failed: in stacked.txt the Brotli layer is whole and
        // the gzip inside it is cut, so it blames gzip. new.txt sends gzip data under the name br,
        // which the Brotli decoder finds corrupt.
        const char* path;
        std::string headers;
        std::string body;
        // Only new.txt has none: its failed body must leave no file at all, while the other items
        // must keep their old text.
        bool earlier; // a copy of an earlier run is there
        const char* message;
    } items[] = {
        {"/bomb.txt", "Content-Encoding: gzip\r\n", bomb, true,
         "Can't decode the gzip body of 'URL': it expands without limit!"},
        {"/corrupt.txt", "Content-Encoding: gzip\r\n", corrupt, true,
         "Can't decode the gzip body of 'URL': the data is corrupt!"},
        {"/new.txt", "Content-Encoding: br\r\n", gzip, false,
         "Can't decode the br body of 'URL': the data is corrupt!"},
        // Cut, though its Content-Length says it came whole.
        {"/cut.txt", "Content-Encoding: gzip\r\n", cut, true,
         "Can't decode the gzip body of 'URL': the data ends too soon!"},
        {"/stacked.txt", "Content-Encoding: gzip, br\r\n", encodeWith(Encoder::Brotli, cut), true,
         "Can't decode the gzip body of 'URL': the data ends too soon!"},
        {"/compress.txt", "Content-Encoding: compress\r\n", "whatever", true,
         "Can't decode the body of 'URL': unknown content coding 'compress'!"},
        {"/three.txt", "Content-Encoding: gzip, gzip, gzip\r\n", gzip, true,
         "Can't decode the body of 'URL': more than 2 content codings ('gzip, gzip, gzip')!"},
    };
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    std::vector<std::string> args = {"-N0"};
    for (const auto& item : items) {
        // The length sent is that of the cut or damaged body, so the transfer itself looks
        // complete and only decoding can fail.
        server.addFor(item.path, {reply(item.body, item.headers)});
        args.push_back(server.url(item.path));
        if (item.earlier)
            writeFile(stored(item.path), "stored by an earlier run");
    }

    const std::vector<std::string> messages = run(args);
    for (const auto& item : items) {
        SCOPED_TRACE(item.path);
        std::string message = item.message;
        // The server's port is known only once it runs, so the table holds the word URL and the
        // real address goes in here.
        message.replace(message.find("URL"), 3, server.url(item.path));
        EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 1) << joined(messages);
        if (item.earlier)
            EXPECT_EQ(readFile(stored(item.path)), "stored by an earlier run");
        else
            EXPECT_FALSE(fs::exists(stored(item.path)));
    }
    // One complaint for each item and none besides, so no body draws a second message in other
    // words.
    EXPECT_EQ(countStarting(messages, "Can't decode"), static_cast<long>(std::size(items)));
    // The earlier copies are all that may be there, one for each item but new.txt.
    EXPECT_EQ(filesBelow(data + "/127.0.0.1").size(), std::size(items) - 1)
        << "no part file is left behind";
}

TEST_F(CodedBodies, SizeLimitCountsTheDecodedBytes) {
    const std::string text = repeated("a line of the body, line ", 3000);
    const std::string gzip = encodeWith(Encoder::Gzip, text);
    // The test rests on this: the coded body stays under the limit of 20000 while the text, 88,890
    // bytes, exceeds it, so only a count of decoded bytes can stop the download.
    ASSERT_LT(gzip.size(), 20000u);
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addFor("/big.txt", {reply(gzip, "Content-Encoding: gzip\r\n")});
    server.addFor("/kept.txt", {reply(gzip, "Content-Encoding: gzip\r\n")});
    writeFile(stored("/kept.txt"), "stored by an earlier run");

    const std::vector<std::string> messages =
        run({"-N0", "-S20000", server.url("/big.txt"), server.url("/kept.txt")});
    // Both downloads must stop at the limit, and a body cut there must not be reported as one that
    // cannot be decoded.
    EXPECT_EQ(countStarting(messages, "Max size reached, stopping download"), 2)
        << joined(messages);
    EXPECT_EQ(countStarting(messages, "Can't decode"), 0) << joined(messages);
    // Cut where the decoded bytes pass the limit, and dropped, as an uncoded body is.
    EXPECT_FALSE(fs::exists(stored("/big.txt")));
    EXPECT_EQ(readFile(stored("/kept.txt")), "stored by an earlier run");
}

} // namespace
