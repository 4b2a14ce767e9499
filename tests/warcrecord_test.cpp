// The parts of one WARC record: base32 digests, record IDs, the HTTP head and
// its masked secrets, the SURT key and the index line.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "crawl/cdxj.h"
#include "crawl/warcexchange.h"
#include "crawl/warcrecord.h"
#include "tests/fuzz/warcrecord_target.h"

namespace {

// Inputs of one to six bytes go through the possible paddings: one byte is 8 bits, so two
// characters and six equals signs, while five bytes are 40 bits and need no padding. A SHA-1
// digest of 20 bytes fills 32 characters exactly, so the digests below carry none either.
TEST(WarcRecord, Base32IsThatOfRfc4648) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(base32(bytes), expected) << bytes;
    Sha1 sha;
    sha1Start(sha);
    EXPECT_EQ(sha1Base32(sha), "3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"); // of no bytes
    // The same object starts afresh after a digest was taken from it. "a" and then "bc" must give
    // the digest of "abc", however the bytes are split between calls.
    sha1Start(sha);
    sha1Add(sha, "a");
    sha1Add(sha, "bc");
    EXPECT_EQ(sha1Base32(sha), "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5");
}

TEST(WarcRecord, RecordIdsAreRandomVersion4Uuids) {
    // The fixed 4 is the UUID's version, and 8, 9, a or b is its variant.
    const std::regex form(
        "<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}>");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = warcRecordId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100U);
}

TEST(WarcRecord, HeadIsReadUpToItsEmptyLine) {
    // `length` counts the head with its empty line: in the first case 17 + 40 + 2 = 59, without
    // the body. When the empty line is missing, the head is what there is, at most WARC_HEAD_LIMIT
    // bytes, and `ended` is false. `chunked` is true only if that coding comes last, in whatever
    // case it is written.
    struct Case {
        std::string bytes;
        std::size_t length;
        bool ended;
        int status;
        bool chunked;
        std::string mediaType;
    };
    // An interim reply belongs to the head of the final one, so the length covers both and the
    // status is 404. A 101 is final itself: what follows it is no longer HTTP, and its head ends
    // at its own empty line.
    const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: Text/HTML; charset=utf-8\r\n\r\nbody", 59, true, 200,
         false, "text/html"},
        {"HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\nbody", 50, true, 200, true, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 53, true, 200, false, ""},
        {interim + "HTTP/1.1 404 No\r\n\r\nx", interim.size() + 19, true, 404, false, ""},
        {"HTTP/1.1 101 Switching\r\n\r\nframes", 26, true, 101, false, ""},
        {"HTTP/1.1 200 OK\r\nServer: cut", 28, false, 200, false, ""},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27, true, 0, false, ""},
        {"", 0, false, 0, false, ""},
        {std::string(WARC_HEAD_LIMIT + 10, 'x'), WARC_HEAD_LIMIT, false, 0, false, ""},
    };
    for (const Case& c : cases) {
        // The last case is longer than WARC_HEAD_LIMIT, so the trace shows just its beginning.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        const HttpHead head = readHttpHead(c.bytes);
        EXPECT_EQ(head.length, c.length);
        EXPECT_EQ(head.ended, c.ended);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.chunked, c.chunked);
        EXPECT_EQ(head.mediaType, c.mediaType);
    }
}

// Names are compared whole and without regard to case, so X-Cookie keeps its value. A folded line
// goes with the value it continues, the line ends stay as they were, and a value cut off before
// its line end is masked too. The case with NUL bytes gives its lengths, 40 before and 46 after,
// because "a\0b" of 3 bytes becomes "(removed)" of 9.
TEST(WarcRecord, SecretValuesAreMaskedAndTheirNamesKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: a\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: (removed)\r\nHost: a\r\n\r\n"},
        {"GET / HTTP/1.1\nproxy-authorization:Basic x\ncookie : a=1\n\n",
         "GET / HTTP/1.1\nproxy-authorization: (removed)\ncookie : (removed)\n\n"},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n\tpath=/\r\nSET-COOKIE2: b\r\nX-Cookie: "
         "kept\r\n\r\n",
         "HTTP/1.1 200 OK\r\nSet-Cookie: (removed)\r\nSET-COOKIE2: (removed)\r\nX-Cookie: "
         "kept\r\n\r\n"},
        {std::string("HTTP/1.1 200 OK\r\nCookie: a\0b\r\nVia: x\0y\r\n", 40),
         std::string("HTTP/1.1 200 OK\r\nCookie: (removed)\r\nVia: x\0y\r\n", 46)},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: cut", "HTTP/1.1 200 OK\r\nSet-Cookie: (removed)"},
    };
    for (const auto& [head, masked] : cases)
        EXPECT_EQ(maskSecrets(head), masked) << head;
}

TEST(WarcRecord, PayloadsCompressedAlreadyAreStored) {
    // Equal bytes shrink to a tiny part when deflated, so a member larger than the body shows that
    // it was stored.
    const std::string body(200000, 'a');
    const std::pair<const char*, bool> cases[] = {
        {"Content-Type: text/html", false},       {"Content-Type: image/svg+xml", false},
        {"Content-Encoding: identity", false},    {"Content-Encoding: gzip", true},
        {"Content-Encoding: identity, br", true}, {"Content-Type: IMAGE/JPEG; q=1", true},
        {"Content-Type: video/mp4", true},
    };
    for (const auto& [field, stored] : cases) {
        SCOPED_TRACE(field);
        WarcExchange exchange;
        exchange.targetUri = "http://example.com/";
        exchange.request = "GET / HTTP/1.1\r\n\r\n";
        exchange.responseMemory = std::string("HTTP/1.1 200 OK\r\n") + field + "\r\n\r\n" + body;
        ExchangeRecords records;
        ASSERT_EQ(prepareExchange(exchange, records), 0);
        EXPECT_EQ(records.responseMember.size() > body.size(), stored);
        bool whole = false;
        // Stored or deflated, the member must open as gzip to the same record, which ends with the
        // body and two line ends.
        EXPECT_TRUE(inflateMembers(records.responseMember, whole).ends_with(body + "\r\n\r\n"));
        EXPECT_TRUE(whole);
    }
}

TEST(WarcRecord, HeaderValuesCannotEndTheirLine) {
    WarcFields fields;
    fields.type = "response";
    // The line end is percent-encoded, so the text after it stays within the value of
    // WARC-Target-URI and starts no field of its own.
    fields.targetUri = "http://a/\r\nWARC-Type: forged";
    fields.contentLength = 7;
    EXPECT_EQ(warcHeader(fields), "WARC/1.1\r\nWARC-Type: response\r\n"
                                  "WARC-Target-URI: http://a/%0D%0AWARC-Type: forged\r\n"
                                  "Content-Length: 7\r\n\r\n");
}

TEST(Cdxj, SurtKeysAreThoseOfWebArchives) {
    // Host names are lowercased, lose a leading www and are turned around by their dots, while IP
    // addresses stay as they are. The default port, the user and the fragment are dropped, another
    // port is kept, and the query is sorted: b=2&a=1&c becomes a=1&b=2&c.
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.Example.COM/Path/A.html", "com,example)/path/a.html"},
        {"https://example.com", "com,example)/"},
        {"https://sub.example.com:443/", "com,example,sub)/"},
        {"http://example.com:8080/x?b=2&a=1&c", "com,example:8080)/x?a=1&b=2&c"},
        {"http://user:pw@example.com/#frag", "com,example)/"},
        {"http://192.168.1.10/x", "192.168.1.10)/x"},
        {"http://[::1]:81/", "[::1]:81)/"},
        {"http://example.com/a b", "com,example)/a%20b"},
    };
    for (const auto& [url, key] : cases)
        EXPECT_EQ(surtKey(url), key) << url;
}

TEST(Cdxj, LineHoldsKeyTimeAndFields) {
    CdxjEntry entry;
    entry.url = "http://www.example.com/";
    // The line's time is this date down to the second, 20270103005512, with the fraction dropped.
    // The key loses the www, but the url field keeps the address as given.
    entry.date = "2027-01-03T00:55:12.123456Z";
    entry.mime = "text/html";
    entry.status = 200;
    entry.digest = "3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ";
    entry.length = 321;
    entry.offset = 1234;
    entry.filename = "run-00001.warc.gz";
    EXPECT_EQ(
        cdxjLine(entry),
        "com,example)/ 20270103005512 {\"url\":\"http://www.example.com/\",\"mime\":\"text/html\","
        "\"status\":\"200\",\"digest\":\"3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ\",\"length\":\"321\","
        "\"offset\":\"1234\",\"filename\":\"run-00001.warc.gz\"}\n");
}

} // namespace
