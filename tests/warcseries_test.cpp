// The WARC files of a run, read back by an independent reader
// (tests/support/warccheck.mjs with warcio): records, digests, the index
// beside each file, numbering, the lock, rolling, failed writes and threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crawl/warcseries.h"
#include "tests/fuzz/warcrecord_target.h"
#include "tests/support/files.h"
#include "tests/support/warc_check.h"

namespace {

// Given to each exchange made by exchangeOf, so that the index lines have a known time,
// 20270103005512.
const std::string DATE = "2027-01-03T00:55:12.123456Z";

// Builds an exchange held wholly in memory. Tests that need a spooled, truncated or revisited
// reply, or other request fields, change the returned value before they record it.
WarcExchange exchangeOf(const std::string& url, const std::string& response) {
    WarcExchange e;
    e.targetUri = url;
    e.ipAddress = "127.0.0.1";
    e.date = DATE;
    e.request = "GET " + url + " HTTP/1.1\r\nHost: a\r\n\r\n";
    e.responseMemory = response;
    return e;
}

// Bytes that do not compress, the same on every run.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : out) {
        // The unsigned state wraps at 32 bits, and the byte is taken from its top, since the low
        // bits of such a generator repeat after a few steps. The first state is 3554416254, which
        // gives the byte 211.
        state = state * 1103515245 + 12345;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// Returns what could be inflated even if the file is not whole: the check is an EXPECT because
// gtest's ASSERT macros return without a value and so need a void function.
std::string inflated(const std::string& path) {
    bool whole = false;
    std::string bytes = inflateMembers(readFile(path), whole);
    EXPECT_TRUE(whole) << path;
    return bytes;
}

unsigned modeOf(const std::string& path) {
    // Zeroed first, so a path that cannot be read gives mode 0 and fails a comparison with 0600.
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The ASSERT leaves just this helper, not the test that called it, so the caller's own checks
// still run. A broken file can give a long list of problems; the message counts them all but
// prints at most five.
void expectReadsWhole(const WarcCheck& check) {
    ASSERT_TRUE(check.ran) << check.output;
    std::string first;
    for (std::size_t i = 0; i < check.problems.size() && i < 5; ++i)
        first += check.problems[i] + "\n";
    EXPECT_TRUE(check.problems.empty()) << check.problems.size() << " problems, first:\n" << first;
}

// Gives each test a fresh directory and the base name "crawl" in it, from which the names of the
// data files, indexes and lock are made. The tests close a series before they hand its files to
// checkWarc, and TearDown then removes the directory.
class WarcSeriesTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir("warc");
        ASSERT_FALSE(dir_.empty());
        base_ = dir_ + "/crawl";
    }
    void TearDown() override { removeTree(dir_); }

    // May return null after noting the reason, so the callers assert the result before they use
    // it.
    WarcSeries* open() {
        std::string reason;
        WarcSeries* series = warcSeriesOpen(base_, "Quillomat 1.0", "-G crawl", reason);
        EXPECT_NE(series, nullptr) << reason;
        return series;
    }
    // The number is padded to five digits: file(1, ".cdxj") is base_ followed by "-00001.cdxj".
    std::string file(int number, const char* suffix) const {
        char name[32];
        std::snprintf(name, sizeof name, "-%05d%s", number, suffix);
        return base_ + name;
    }

    std::string dir_;
    std::string base_;
};

TEST_F(WarcSeriesTest, EveryKindOfExchangeReadsBackWhole) {
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    std::string reason;

    WarcExchange page =
        exchangeOf("http://example.com/", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                          "Set-Cookie: session=SETCOOKIESECRET\r\n"
                                          "Content-Length: 5\r\n\r\nhello");
    // Three secret fields in one request, one of them in lower case, to show that masking does not
    // depend on how a name is written.
    page.request = "GET / HTTP/1.1\r\nHost: example.com\r\nAuthorization: Basic AUTHSECRET\r\n"
                   "cookie: c=COOKIESECRET\r\nProxy-Authorization: Basic PROXYSECRET\r\n\r\n";
    EXPECT_EQ(warcSeriesRecord(series, page, reason), 0) << reason;

    // A spooled reply: the head begins in memory and goes on in the file,
    // and the body is larger than one piece of reading or writing.
    const std::string body = noise(3 * 1024 * 1024);
    // Goes on in the middle of the name "Content-Type", whose first nine characters are in memory.
    // The head can be read only if both parts are joined.
    const std::string spooled =
        "ype: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // An unnamed file, which is gone once its descriptor is closed. The directory's file system
    // has to support O_TMPFILE, or the test fails here.
    const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Leaves the file position at the end and does not rewind, so the recorder has to place its
    // own reads.
    ASSERT_EQ(write(fd, spooled.data(), spooled.size()), static_cast<ssize_t>(spooled.size()));
    WarcExchange big = exchangeOf("http://example.com/big.bin", "HTTP/1.1 200 OK\r\nContent-T");
    big.responseFd = fd;
    // The size is that of the whole reply, the part in memory and the part in the file together.
    big.responseSize = static_cast<std::int64_t>(big.responseMemory.size() + spooled.size());
    EXPECT_EQ(warcSeriesRecord(series, big, reason), 0) << reason;
    // Closed before the series is, so the recorder must be done with the spool when
    // warcSeriesRecord returns.
    close(fd);

    // The body is marked as gzip but is plain text, so recording it must undo the chunks without
    // trying to inflate what they hold. The chunk extension and the trailer are there to be left
    // out of the payload: 4 and 3 bytes make 7.
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                    "Content-Encoding: gzip\r\n\r\n";
    EXPECT_EQ(
        warcSeriesRecord(series,
                         exchangeOf("http://example.com/chunked",
                                    chunkedHead + "4;x=y\r\nabcd\r\n3\r\nefg\r\n0\r\nT: v\r\n\r\n"),
                         reason),
        0);
    WarcExchange unchanged =
        exchangeOf("http://example.com/same", "HTTP/1.1 304 Not Modified\r\n"
                                              "Set-Cookie: SETCOOKIESECRET\r\n\r\n");
    unchanged.revisit = true;
    EXPECT_EQ(warcSeriesRecord(series, unchanged, reason), 0);
    // Without a reply there is just the request record, so this address appears once in the
    // targets below.
    EXPECT_EQ(warcSeriesRecord(series, exchangeOf("http://example.com/silent", ""), reason), 0);
    // The chunk announces hexadecimal 10, which is 16 bytes, but 9 arrive.
    WarcExchange cut = exchangeOf("http://example.com/cut", chunkedHead + "10\r\nonly part");
    cut.truncated = "disconnect";
    EXPECT_EQ(warcSeriesRecord(series, cut, reason), 0);
    warcSeriesClose(series);

    const WarcCheck check = checkWarc(file(1, ".warc.gz"), file(1, ".cdxj"));
    expectReadsWhole(check);
    // Six exchanges make six requests, four responses and one revisit, the silent one having no
    // reply. With the warcinfo that is 12 records, 11 of which have a target.
    EXPECT_EQ(check.types, (std::map<std::string, int>{
                               {"warcinfo", 1}, {"request", 6}, {"response", 4}, {"revisit", 1}}));
    // The records keep the order of the calls, and those of one exchange stand next to each other.
    const std::vector<std::string> targets = {
        "http://example.com/",        "http://example.com/",        "http://example.com/big.bin",
        "http://example.com/big.bin", "http://example.com/chunked", "http://example.com/chunked",
        "http://example.com/same",    "http://example.com/same",    "http://example.com/silent",
        "http://example.com/cut",     "http://example.com/cut"};
    EXPECT_EQ(check.targets, targets);

    const std::string records = inflated(file(1, ".warc.gz"));
    for (const char* secret : {"SETCOOKIESECRET", "AUTHSECRET", "COOKIESECRET", "PROXYSECRET"})
        EXPECT_EQ(records.find(secret), std::string::npos) << secret;
    for (const char* name : {"Set-Cookie: (removed)", "Authorization: (removed)",
                             "cookie: (removed)", "Proxy-Authorization: (removed)"})
        EXPECT_NE(records.find(name), std::string::npos) << name;
    EXPECT_NE(records.find("WARC-Truncated: disconnect\r\n"), std::string::npos);
    EXPECT_NE(records.find("software: Quillomat 1.0\r\n"), std::string::npos);
    EXPECT_NE(records.find("WARC-IP-Address: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(
        records.find("WARC-Profile: http://netpreserve.org/warc/1.1/revisit/server-not-modified"),
        std::string::npos);
    // The chunked body's digest is over "abcdefg", still gzip-coded as sent.
    EXPECT_NE(records.find("WARC-Payload-Digest: sha1:F626CNAZ7SESI2DF46RSJ5DW5RRE5B2A\r\n"),
              std::string::npos);

    // The lock file is still there after the series was closed, and like the others it is open to
    // its owner alone.
    for (const std::string& path : {file(1, ".warc.gz"), file(1, ".cdxj"), base_ + ".lock"})
        EXPECT_EQ(modeOf(path), 0600U) << path;
    // A revisit is indexed under its own media type, warc/revisit, but with the status 304 of the
    // reply.
    const std::string index = readFile(file(1, ".cdxj"));
    EXPECT_NE(index.find("com,example)/same 20270103005512 {\"url\":\"http://example.com/same\","
                         "\"mime\":\"warc/revisit\",\"status\":\"304\""),
              std::string::npos)
        << index;
}

TEST_F(WarcSeriesTest, OpeningTakesTheNextNumberOrSaysWhyNot) {
    // The next number is one above the highest in use, here 8, and the gaps below it are not
    // filled. The .part file and the file of another base do not count, or the number would be 51
    // or 100.
    writeFile(file(7, ".warc.gz"), "");
    writeFile(file(3, ".cdxj"), "");
    writeFile(dir_ + "/crawl-00099.warc.gz.part", "");
    writeFile(dir_ + "/other-00050.warc.gz", "");
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    // The file has bytes before an exchange is recorded and while the series is still open.
    EXPECT_GT(readFile(file(8, ".warc.gz")).size(), 0U);

    std::string reason;
    // Both opens are in one process, so the lock has to tell them apart. A POSIX record lock taken
    // with fcntl would not, since it belongs to the process.
    EXPECT_EQ(warcSeriesOpen(base_, "Quillomat 1.0", "", reason), nullptr);
    EXPECT_EQ(reason, "Can't use the WARC files '" + base_ + "': they are in use by another run!");
    warcSeriesClose(series);

    // A relative base is the current directory's.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    series = warcSeriesOpen("crawl", "Quillomat 1.0", "", reason);
    // The working directory is that of the whole process, so it is put back before an assertion
    // can leave the test. The series is then closed from the old directory, and file 9 must still
    // be complete in dir_.
    ASSERT_EQ(chdir(here), 0);
    ASSERT_NE(series, nullptr) << reason;
    warcSeriesClose(series);
    expectReadsWhole(checkWarc(file(9, ".warc.gz"), file(9, ".cdxj")));

    // A failed open returns null and names the file it would have made, number 1, since no earlier
    // one exists.
    EXPECT_EQ(warcSeriesOpen(dir_ + "/missing/crawl", "Quillomat 1.0", "", reason), nullptr);
    EXPECT_EQ(reason, "Can't write the WARC file '" + dir_ +
                          "/missing/crawl-00001.warc.gz': No such file or directory!");
}

TEST_F(WarcSeriesTest, RollingStartsEachFileWithWarcinfoAndItsOwnIndex) {
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    // One byte is exceeded by the warcinfo alone, yet /a must still go into file 1: a file is not
    // left before it holds an exchange. /b then opens file 2 and /c file 3, with request and
    // response kept together.
    warcSeriesRollAt(series, 1);
    std::string reason;
    for (const char* path : {"/a", "/b", "/c"})
        ASSERT_EQ(warcSeriesRecord(series,
                                   exchangeOf(std::string("http://example.com") + path,
                                              "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"),
                                   reason),
                  0)
            << reason;
    warcSeriesClose(series);
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        const WarcCheck check = checkWarc(file(number, ".warc.gz"), file(number, ".cdxj"));
        expectReadsWhole(check);
        EXPECT_EQ(check.types,
                  (std::map<std::string, int>{{"warcinfo", 1}, {"request", 1}, {"response", 1}}));
    }
    // The limit is looked at when another exchange comes, not after the last one, so closing
    // leaves no file with just a warcinfo.
    EXPECT_FALSE(std::filesystem::exists(file(4, ".warc.gz")));
}

TEST_F(WarcSeriesTest, FailedWriteLeavesTheFileReadableAndStopsTheSeries) {
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    std::string reason;
    WarcExchange small = exchangeOf("http://example.com/small", "HTTP/1.1 200 OK\r\n\r\nsmall");
    // The megabyte of noise stays far above the limit of 256 KiB even when compressed, while the
    // small exchange fits below it.
    WarcExchange large =
        exchangeOf("http://example.com/large", "HTTP/1.1 200 OK\r\n\r\n" + noise(1 << 20));
    {
        const FileSizeLimit limit(256 * 1024);
        ASSERT_EQ(warcSeriesRecord(series, small, reason), 0) << reason;
        EXPECT_EQ(warcSeriesRecord(series, large, reason), EFBIG);
        EXPECT_EQ(reason,
                  "Can't write the WARC file '" + file(1, ".warc.gz") + "': File too large!");
    }
    // Cleared so that the message checked next must come from the second call. By now the limit is
    // out of scope and the small exchange would fit, but the series has stopped and answers with
    // its first error.
    reason.clear();
    EXPECT_EQ(warcSeriesRecord(series, small, reason), EFBIG);
    EXPECT_EQ(reason, "Can't write the WARC file '" + file(1, ".warc.gz") + "': File too large!");
    warcSeriesClose(series);
    const WarcCheck check = checkWarc(file(1, ".warc.gz"), file(1, ".cdxj"));
    expectReadsWhole(check);
    // The small exchange recorded before the failure is still there with both its records, and
    // nothing is left of the large one, not even its request.
    EXPECT_EQ(check.targets,
              (std::vector<std::string>{"http://example.com/small", "http://example.com/small"}));
}

TEST_F(WarcSeriesTest, SpoolThatEndsEarlyFailsOnlyItsExchange) {
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    WarcExchange shortSpool =
        exchangeOf("http://example.com/short", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    shortSpool.responseFd = fd;
    // Promises 10 bytes from the file, which holds 3: 35 in all, of which 28 can be read. Reaching
    // the end of a file is no error to read(), so the recorder itself has to turn the shortfall
    // into EIO.
    shortSpool.responseSize = static_cast<std::int64_t>(shortSpool.responseMemory.size()) + 10;
    std::string reason;
    EXPECT_EQ(warcSeriesRecord(series, shortSpool, reason), EIO);
    EXPECT_EQ(reason, "Can't read the reply of 'http://example.com/short' to record it: " +
                          std::string(std::strerror(EIO)) + "!");
    close(fd);
    EXPECT_EQ(warcSeriesRecord(
                  series, exchangeOf("http://example.com/next", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"),
                  reason),
              0);
    warcSeriesClose(series);
    const WarcCheck check = checkWarc(file(1, ".warc.gz"), file(1, ".cdxj"));
    expectReadsWhole(check);
    // Neither record of the short exchange is in the file, so its request was not written ahead of
    // the failed response.
    EXPECT_EQ(check.targets,
              (std::vector<std::string>{"http://example.com/next", "http://example.com/next"}));
}

TEST_F(WarcSeriesTest, RecordsFromManyThreadsAreAllThereAndWhole) {
    WarcSeries* series = open();
    ASSERT_NE(series, nullptr);
    constexpr int THREADS = 8;
    constexpr int EACH = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The number is captured by value because the loop changes it while the threads run; the
        // series is the one object they share.
        threads.emplace_back([series, t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string url =
                    "http://example.com/" + std::to_string(t) + "/" + std::to_string(i);
                // Each call has its own string, since warcSeriesRecord writes to it and a shared
                // one would be a data race.
                std::string reason;
                EXPECT_EQ(warcSeriesRecord(
                              series, exchangeOf(url, "HTTP/1.1 200 OK\r\n\r\n" + noise(5000 + i)),
                              reason),
                          0)
                    << reason;
            }
        });
    }
    // The threads must be done before the series is closed, as they still use its pointer.
    for (std::thread& thread : threads)
        thread.join();
    warcSeriesClose(series);
    const WarcCheck check = checkWarc(file(1, ".warc.gz"), file(1, ".cdxj"));
    expectReadsWhole(check);
    // 8 threads with 25 exchanges make 200, so 400 records and one warcinfo, 401. The 200
    // different targets show that none was lost and replaced by a second copy of another.
    EXPECT_EQ(check.records, 1 + 2 * THREADS * EACH);
    EXPECT_EQ(std::set<std::string>(check.targets.begin(), check.targets.end()).size(),
              static_cast<std::size_t>(THREADS * EACH));
}

} // namespace
