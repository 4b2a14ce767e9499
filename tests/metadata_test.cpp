/*
 * Checks how the dates and the content type of a reply are kept with the stored file as extended
 * attributes, and how they come back on a later fetch. The first tests call writeHttpMetadata()
 * and readHttpMetadata() on files in a job's folder and compare the raw attribute values. Others
 * cover a missing file, file systems that refuse attributes or have no room for them, and what the
 * journal told of a copy. The last ones go through fetchItem() with a local server, where the
 * stored date decides whether a page is fetched again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/fetch.h"
#include "engine/metadata.h"
#include "engine/reply.h"
#include "platform/xattr.h"
#include "tests/support/companion_record.h"
#include "tests/support/files.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_job.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Type 0xFFFD, 16-bit length, text, little-endian.
Bytes textAttribute(const std::string& text) {
    // For "d" the bytes are FD FF 01 00 64. The length counts the text alone, not the 4 bytes
    // before it, and the text has no terminating zero.
    Bytes value(4 + text.size());
    value[0] = 0xFD;
    value[1] = 0xFF;
    value[2] = static_cast<unsigned char>(text.size() & 0xFF);
    value[3] = static_cast<unsigned char>(text.size() >> 8);
    std::copy(text.begin(), text.end(), value.begin() + 4);
    return value;
}

// Writes bytes the way `getfattr -e hex` prints them, in lowercase after "0x", so the attribute of
// "d" becomes 0xfdff010064 and can be searched for in the dump.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// A reply whose stored file already exists in the job's folder.
ReplyInfo replyForFile(TestJob& net, const std::string& name, const std::string& body = "x") {
    // The file is written first because an attribute can only be set on a file that exists.
    ReplyInfo reply{};
    reply.localPath = net.path(name);
    writeFile(reply.localPath, body);
    return reply;
}

TEST(WriteHttpMetadata, StoresTheDatesAsUserXattrsThatGetfattrShows) {
    TestJob net;
    ReplyInfo reply = replyForFile(net, "page.html", "<html>");
    reply.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
    reply.expires = "Thu, 01 Jan 1970 00:00:00 GMT";
    reply.contentType = "text/html; charset=utf-8";
    reply.date = "ignored";
    EXPECT_EQ(writeHttpMetadata(net.dir, reply, nullptr), 0);
    // Read with an outside tool, so that an error shared by the program's own writer and reader
    // can't hide. The names carry the "user." prefix here, which getFileAttribute() and
    // setFileAttribute() are called without.
    const std::string dump =
        commandOutput("getfattr -d -e hex '" + reply.localPath + "' 2>/dev/null");
    EXPECT_NE(dump.find("user.HTTP.LMODIFIED=" + hex(textAttribute(reply.lastModified))),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("user.HTTP.EXPIRES=" + hex(textAttribute(reply.expires))),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("user.HTTP.CTYPE=" + hex(textAttribute(reply.contentType))),
              std::string::npos)
        << dump;
}

// The date stands in only where there is no modification text, and a missing Expires has no
// substitute. In the third row "old" wins over the date, so a caller must clear an outdated
// lastModified before it writes the data of a new body.
TEST(WriteHttpMetadata, ChoosesWhichTextsToStore) {
    const struct {
        const char* name;
        const char* lastModified;
        const char* date;
        const char* expires;
        std::optional<std::string> storedModified;
        std::optional<std::string> storedExpires;
    } cases[] = {
        {"both headers", "lm", "d", "ex", "lm", "ex"},
        {"no Last-Modified: the date", "", "d", "", "d", std::nullopt},
        {"text read from the file wins over the date", "old", "d", "", "old", std::nullopt},
        {"expires alone", "", "", "ex", std::nullopt, "ex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob net;
        ReplyInfo reply = replyForFile(net, "item");
        reply.lastModified = c.lastModified;
        reply.date = c.date;
        reply.expires = c.expires;
        EXPECT_EQ(writeHttpMetadata(net.dir, reply, nullptr), 0);
        // Checks the form of the stored value and strips its 4 leading bytes. An absent attribute
        // gives nullopt, which keeps it apart from one that holds an empty text.
        auto text = [&](const char* name) -> std::optional<std::string> {
            const auto value = getFileAttribute(net.dir, reply.localPath, name);
            if (!value) {
                return std::nullopt;
            }
            EXPECT_GE(value->size(), 4u);
            EXPECT_EQ(*value, textAttribute(std::string(value->begin() + 4, value->end())));
            return std::string(value->begin() + 4, value->end());
        };
        EXPECT_EQ(text("HTTP.LMODIFIED"), c.storedModified);
        EXPECT_EQ(text("HTTP.EXPIRES"), c.storedExpires);
    }
}

// The missing file makes an attempt visible. With all texts empty the result is 0, so nothing was
// tried; with a date alone the same path fails, which proves that the first result was no
// accident.
TEST(WriteHttpMetadata, NothingToStoreMakesNoCall) {
    TestJob net;
    ReplyInfo reply{};
    reply.localPath = net.path("does-not-exist"); // any call would fail with ENOENT
    EXPECT_EQ(writeHttpMetadata(net.dir, reply, nullptr), 0);
    reply.date = "d";
    EXPECT_NE(writeHttpMetadata(net.dir, reply, nullptr), 0);
}

TEST(ReadHttpMetadata, ReadsTheModificationTextCutTo49Characters) {
    // 49 is the longest text that is kept whole. In the longer one the letter changes after 49, so
    // a cut one character too late would show a 'c'.
    const std::string text49(49, 'a');
    const std::string text60 = std::string(49, 'b') + std::string(11, 'c');
    Bytes wrongType = textAttribute("x");
    wrongType[0] = 0xFE;
    // The length field says 200 while only 5 characters follow. The reader must stop at the end of
    // the value and give "short".
    Bytes overlong = textAttribute("short");
    overlong[2] = 200;
    const struct {
        const char* name;
        std::optional<Bytes> stored;
        std::string expected;
    } cases[] = {
        {"49 characters whole", textAttribute(text49), text49},
        {"longer text cut", textAttribute(text60), text60.substr(0, 49)},
        {"empty text", textAttribute(""), ""},
        {"not a text value", wrongType, ""},
        {"value shorter than its type and length", Bytes{0xFD, 0xFF, 1}, ""},
        {"length beyond the value", overlong, "short"},
        {"no attribute", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJob net;
        ReplyInfo reply = replyForFile(net, "item");
        // A second attribute with another text is present in each case, so a reader that took the
        // wrong name would return "other". It also makes "no attribute" mean that just this one is
        // missing.
        ASSERT_EQ(
            setFileAttribute(net.dir, reply.localPath, "HTTP.EXPIRES", textAttribute("other")), 0);
        if (c.stored) {
            ASSERT_EQ(setFileAttribute(net.dir, reply.localPath, "HTTP.LMODIFIED", *c.stored), 0);
        }
        // A damaged or absent value is no error: the result is 0 and the text stays empty, or is
        // what could be read.
        EXPECT_EQ(readHttpMetadata(net.dir, reply), 0);
        EXPECT_EQ(reply.lastModified, c.expected);
    }
}

// A missing file is reported, unlike a missing attribute, which the cases above expect to give 0.
TEST(ReadHttpMetadata, MissingFileGivesItsError) {
    TestJob net;
    ReplyInfo reply{};
    reply.localPath = net.path("missing");
    EXPECT_EQ(readHttpMetadata(net.dir, reply), ENOENT);
    EXPECT_EQ(reply.lastModified, "");
}

// What the journal told of the copy stands where nothing is kept with the
// file; what the file keeps takes its place: xattrs, or the companion record
// an older run wrote where xattrs were refused.
TEST(HttpMetadata, TheFilesOwnAttributesTakeThePlaceOfTheJournals) {
    // Each source has its own date, so the result tells where it came from. Values are replaced
    // one by one: the older record has no content type, so "text/css" from the journal stays
    // beside the record's date. The etag stays the journal's in all three cases.
    const StoredCopy journals{"\"e\"", "journal's date", "text/css", false, false, false};
    const struct {
        const char* what;
        bool refused;
        CompanionEntries record; // none: no record
        const char* date;
        const char* type;
        bool converted;
        bool inCompanion;
    } cases[] = {
        {"xattrs refused, no record", true, {}, "journal's date", "text/css", false, false},
        {"an older run's record",
         true,
         {{"HTTP.LMODIFIED", keptText("record's date")}, {"LINKS.CONVERTED", keptText("1")}},
         "record's date",
         "text/css",
         true,
         true},
        {"xattrs", false, {}, "xattr's date", "text/html", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be set before the write, which is expected to succeed even when attributes are
        // refused.
        forceAttributeCompanion(c.refused);
        TestJob net;
        ReplyInfo written = replyForFile(net, "page");
        written.lastModified = "xattr's date";
        written.contentType = "text/html";
        written.expires = "soon";
        EXPECT_EQ(writeHttpMetadata(net.dir, written, nullptr), 0)
            << "a file system without attributes is no failure";
        EXPECT_FALSE(fileExists(attributeCompanionPath(written.localPath)))
            << "nothing is written beside the file";
        // Written by the test only after the check that the program left no companion file, as if
        // it came from an older run.
        if (!c.record.empty())
            writeCompanionRecord(written.localPath, c.record);
        ReplyInfo reply{};
        reply.localPath = written.localPath;
        reply.stored = journals;
        EXPECT_EQ(readHttpMetadata(net.dir, reply), 0);
        EXPECT_EQ(reply.lastModified, c.date);
        EXPECT_EQ(reply.stored.contentType, c.type);
        EXPECT_EQ(reply.stored.converted, c.converted);
        EXPECT_EQ(reply.stored.inCompanion, c.inCompanion);
        EXPECT_EQ(reply.stored.etag, journals.etag);
        // The switch is not part of the TestJob, so it has to be turned back for the next case and
        // for later tests.
        forceAttributeCompanion(false);
    }
}

// An item is stored, but its date cannot be kept: the failure names the file
// and says why. The file's room for attributes is used up first.
TEST(HttpMetadata, AttributesThatCannotBeWrittenAreNamed) {
    TestJob net;
    ReplyInfo reply = replyForFile(net, "page.html");
    const std::vector<unsigned char> filler(1024, 'f');
    bool full = false;
    // Sizes go down 1024, 256, 64, 16, 4, 1, and each is repeated until the file system refuses
    // it. After the larger ones no longer fit, the small ones fill the remaining gaps. `full`
    // becomes true only when even a value of 1 byte is refused; the date needs 4 + 29 = 33 bytes.
    for (std::size_t size = 1024; size > 0 && !full; size /= 4) {
        for (int i = 0; i < 4096; ++i) {
            const std::string name = "filler." + std::to_string(size) + "." + std::to_string(i);
            const std::vector<unsigned char> value(filler.begin(),
                                                   filler.begin() + static_cast<long>(size));
            if (setFileAttribute(net.dir, reply.localPath, name, value) != 0) {
                full = size == 1;
                break;
            }
        }
    }
    if (!full)
        GTEST_SKIP() << "this file system takes attributes without a limit";
    reply.lastModified = "Tue, 03 Mar 1998 10:00:00 GMT";
    // The log is opened only now, so the list of messages holds nothing but the two lines of this
    // failure.
    net.openLog(LOG_NORMAL);
    // The result is the error of the failed write, and the log gets the file's name and the
    // system's text for the same error.
    EXPECT_EQ(writeHttpMetadata(net.dir, reply, net.job.log), ENOSPC);
    EXPECT_EQ(net.messages(),
              (std::vector<std::string>{"Can't write attributes of file '" + reply.localPath + "'!",
                                        "No space left on device"}));
}

// The worker's use of the dates against a real web server: the first fetch
// stores the page and its Last-Modified, the second asks If-Modified-Since
// and is answered 304, leaving the stored file alone.
TEST(HttpMetadata, SecondFetchOfAnUnchangedPageIsNotModified) {
    TestJob net;
    const std::string site = net.path("site");
    std::filesystem::create_directory(site);
    writeFile(site + "/page.html", "<html>page</html>");
    LocalServer server;
    ASSERT_EQ(server.startHttpServer(site), 0) << "python3 -m http.server did not start";
    net.settings.flags = OPT_MODIFIED_ONLY;
    const LocalUrl local(server.port(), "page.html");
    const UrlParts& parts = local.parts;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/page.html";
    const std::string stored = net.path("page.html");
    // Only the pointer is handed over, so `url` has to live until the last fetch has ended.
    net.job.fetch.currentUrl = url.c_str();

    ReplyInfo first{};
    first.localPath = stored;
    ASSERT_EQ(fetchItem(&net.job.fetch, parts, first), 0);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(readFile(stored), "<html>page</html>");
    ASSERT_FALSE(first.lastModified.empty());
    const std::string dump = commandOutput("getfattr -d '" + stored + "' 2>/dev/null");
    EXPECT_NE(dump.find("user.HTTP.LMODIFIED="), std::string::npos) << dump;

    // Changes the stored file behind the program's back. If the second fetch wrote a body, this
    // text would be gone, so it shows that the 304 left the file alone.
    writeFile(stored, "kept as it is");
    ReplyInfo second{};
    second.localPath = stored;
    ASSERT_EQ(fetchItem(&net.job.fetch, parts, second), 0);
    EXPECT_EQ(second.status, 304);
    // The date is filled in after a 304 too, and is the one the first fetch stored.
    EXPECT_EQ(second.lastModified, first.lastModified);
    EXPECT_EQ(readFile(stored), "kept as it is");

    // The stored date is still there, but without the option it must not lead to a conditional
    // request: the server answers 200 and the marker text is replaced.
    net.settings.flags = 0; // without the option every fetch is a full one
    ReplyInfo third{};
    third.localPath = stored;
    ASSERT_EQ(fetchItem(&net.job.fetch, parts, third), 0);
    EXPECT_EQ(third.status, 200);
    EXPECT_EQ(readFile(stored), "<html>page</html>");
}

// A new body without a Last-Modified takes its reply's Date, never the date
// of the copy it replaces.
TEST(HttpMetadata, NewBodyWithoutLastModifiedDoesNotKeepTheOldDate) {
    TestJob net;
    ScriptedServer server;
    ASSERT_EQ(server.start(), 0);
    server.addReply("HTTP/1.0 200 OK\r\nLast-Modified: Wed, 01 Jan 2020 00:00:00 GMT\r\n\r\nold");
    server.addReply("HTTP/1.0 200 OK\r\nDate: Sat, 02 Jan 2027 10:00:00 GMT\r\n\r\nnew");
    // With this option the date of the old copy is read before the second request. It has to be
    // dropped when a new body arrives, because writeHttpMetadata() prefers a modification text
    // over the reply's Date.
    net.settings.flags = OPT_MODIFIED_ONLY;
    const LocalUrl local(server.port(), "page");
    const std::string url = server.url("/page");
    net.job.fetch.currentUrl = url.c_str();
    // Both rounds store under the same path, so the second body replaces the first. Each starts
    // with an empty ReplyInfo, so an old date could only come from the stored file.
    for (const char* body : {"old", "new"}) {
        ReplyInfo reply{};
        reply.localPath = net.path("page");
        ASSERT_EQ(fetchItem(&net.job.fetch, local.parts, reply), 0);
        EXPECT_EQ(readFile(reply.localPath), body);
    }
    // Compares the whole raw value: 2027 is the Date of the second reply, while 2020 would be the
    // date left over from the first.
    EXPECT_EQ(getFileAttribute(net.dir, net.path("page"), "HTTP.LMODIFIED"),
              textAttribute("Sat, 02 Jan 2027 10:00:00 GMT"));
}

} // namespace
