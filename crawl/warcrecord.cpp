/*
 * Builds WARC records as gzip members and reads the HTTP heads inside them. readHttpHead walks a
 * message line by line and gathers what describes its payload, which compressedPayload then
 * judges; maskSecrets walks the same kind of lines to blank out credentials. warcHeader formats a
 * record's fields, and recordMember deflates header, block and record end into one member. A
 * GzipMember goes through gzipBegin, then gzipAdd with an optional gzipStoreFromHere between, then
 * gzipEnd or gzipDrop. A Sha1 likewise needs sha1Start before sha1Add, and sha1Base32 closes the
 * digest.
 */
#include "crawl/warcrecord.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/text.h"

namespace {

// The default level: the measured cost for a crawl is small beside the
// network's, and the size close to the best level's.
constexpr int GZIP_LEVEL = Z_DEFAULT_COMPRESSION;
// gzip framing rather than zlib's, with the largest window.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
constexpr std::size_t DEFLATE_CHUNK = 64 * 1024;

constexpr std::string_view SECRET_FIELDS[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                              "Set-Cookie", "Set-Cookie2"};

// Compared exactly with a media type already in small letters, so entries must be in small letters
// too. Audio and video go by prefix in compressedPayload.
constexpr std::string_view COMPRESSED_TYPES[] = {
    "image/jpeg",          "image/png",
    "image/gif",           "image/webp",
    "image/avif",          "font/woff",
    "font/woff2",          "application/zip",
    "application/gzip",    "application/x-gzip",
    "application/zstd",    "application/x-xz",
    "application/x-bzip2", "application/x-7z-compressed"};

// One line of a head: its text without the line end, and the line end.
struct HeadLine {
    std::string_view text;
    std::string_view end;
};

// The line at `at`; without LF, the line runs to the end of the bytes.
HeadLine lineAt(std::string_view bytes, std::size_t at) {
    const std::size_t lf = bytes.find('\n', at);
    std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
    const std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    // The test on `at` keeps a line of a lone LF from taking a CR before it, or from reading ahead
    // of the first byte when `at` is 0.
    if (stop > at && bytes[stop - 1] == '\r')
        --stop;
    return {bytes.substr(at, stop - at), bytes.substr(stop, next - stop)};
}

bool isContinuation(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The field's name, blanks before the colon trimmed; empty for a line
// without a colon.
std::string_view fieldName(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    return trimAsciiWhitespace(line.substr(0, colon));
}

// Needs a line with a colon: without one, colon + 1 wraps to 0 and the whole line comes back.
// readHttpHead matches the name first, which is empty for such a line.
std::string_view fieldValue(std::string_view line) {
    const std::size_t colon = line.find(':');
    return trimAsciiWhitespace(line.substr(colon + 1));
}

// The code of "HTTP/x.y NNN ...", or 0.
int statusOf(std::string_view line) {
    // "HTTP/1.1 404 Not Found" has its first space at 8, so the code is the 3 characters from 9. A
    // request line begins with its method and gives 0.
    if (!line.starts_with("HTTP/"))
        return 0;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    const auto code = parseDecimal(line.substr(space + 1, 3), 100, 999);
    return code ? static_cast<int>(*code) : 0;
}

// The last coding is the outermost, the one that frames the body: "gzip, chunked" is true,
// "chunked, gzip" false.
bool endsWithChunked(std::string_view codings) {
    const std::size_t comma = codings.rfind(',');
    const std::string_view last =
        comma == std::string_view::npos ? codings : codings.substr(comma + 1);
    return equalsNoCase(trimAsciiWhitespace(last), "chunked");
}

// True when the codings name one that is not identity.
bool codedWith(std::string_view codings) {
    while (!codings.empty()) {
        // Without a comma, substr(0, npos) takes all that is left. "identity, gzip" passes over
        // the first and returns true at the second.
        const std::size_t comma = codings.find(',');
        const std::string_view coding = trimAsciiWhitespace(codings.substr(0, comma));
        if (!coding.empty() && !equalsNoCase(coding, "identity"))
            return true;
        codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    }
    return false;
}

std::string mediaTypeOf(std::string_view contentType) {
    const std::string_view type = trimAsciiWhitespace(contentType.substr(0, contentType.find(';')));
    std::string out(type);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
    if (value.empty())
        return;
    out.append(name).append(": ");
    for (char c : value) {
        // A plain char may be signed, and a byte from 0x80 up would then count as below 0x20; as
        // unsigned, UTF-8 text passes unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            appendPercentEscape(out, byte);
        else
            out += c;
    }
    out += "\r\n";
}

// Runs deflate until it leaves room in the buffer, the sign that it has taken all the input and
// holds back no output for this flush. The caller sets next_in and avail_in first; a full buffer
// means another round with the same flush.
void deflateStep(GzipMember& member, int flush) {
    std::array<unsigned char, DEFLATE_CHUNK> buffer;
    do {
        member.stream.next_out = buffer.data();
        member.stream.avail_out = buffer.size();
        deflate(&member.stream, flush);
        member.out.append(reinterpret_cast<const char*>(buffer.data()),
                          buffer.size() - member.stream.avail_out);
    } while (member.stream.avail_out == 0);
}

} // namespace

// Bits queue in `buffer` and leave five at a time, the oldest first. "f" (01100110) gives 01100,
// which is M; the 3 bits left, 110, are filled up to 11000, which is Y, and padding makes
// "MY======".
std::string base32(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // Bits already written drift up and out of the 32. At most 4 wait when a byte comes, so
        // the 12 that matter fit.
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 5) {
            out += ALPHABET[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0)
        out += ALPHABET[(buffer << (5 - bits)) & 31];
    while (out.size() % 8 != 0)
        out += '=';
    return out;
}

void sha1Start(Sha1& sha) {
    EVP_DigestInit_ex(sha.context.get(), EVP_sha1(), nullptr);
}

void sha1Add(Sha1& sha, std::string_view bytes) {
    EVP_DigestUpdate(sha.context.get(), bytes.data(), bytes.size());
}

// The 20 bytes of a SHA-1 digest make 32 characters, without padding. The context takes no more
// bytes until sha1Start runs again.
std::string sha1Base32(Sha1& sha) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha.context.get(), digest, &length);
    return base32({reinterpret_cast<const char*>(digest), length});
}

std::string warcRecordId() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break; // the kernel's pool never fails once the system is up
    }
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10: 0xFF turns into 0x4F in the one and 0xBF in the other.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += '-';
        hex += "0123456789abcdef"[bytes[i] >> 4];
        hex += "0123456789abcdef"[bytes[i] & 0x0F];
    }
    return "<urn:uuid:" + hex + ">";
}

HttpHead readHttpHead(std::string_view bytes) {
    bytes = bytes.substr(0, WARC_HEAD_LIMIT);
    HttpHead head;
    std::size_t at = 0;
    bool firstLine = true;
    while (at < bytes.size()) {
        const HeadLine line = lineAt(bytes, at);
        at += line.text.size() + line.end.size();
        if (line.end.empty())
            break; // cut inside a line
        if (firstLine) {
            // Each status line starts afresh, so an interim reply's fields don't leak into the
            // final one's. `at` runs on: "HTTP/1.1 100 Continue" and its empty line (25 bytes),
            // then "HTTP/1.1 200 OK" and its own (19), give a length of 44.
            head.status = statusOf(line.text);
            head.chunked = false;
            head.coded = false;
            head.mediaType.clear();
            firstLine = false;
            continue;
        }
        if (line.text.empty()) {
            // An interim reply is followed by another head; 101 hands the
            // connection to another protocol.
            if (head.status >= 100 && head.status < 200 && head.status != 101) {
                firstLine = true;
                continue;
            }
            head.length = at;
            head.ended = true;
            return head;
        }
        // Of repeated fields the last Transfer-Encoding and Content-Type stand, while one
        // Content-Encoding that codes the body is enough to set `coded`.
        const std::string_view name = fieldName(line.text);
        if (equalsNoCase(name, "Transfer-Encoding"))
            head.chunked = endsWithChunked(fieldValue(line.text));
        else if (equalsNoCase(name, "Content-Encoding"))
            head.coded = head.coded || codedWith(fieldValue(line.text));
        else if (equalsNoCase(name, "Content-Type"))
            head.mediaType = mediaTypeOf(fieldValue(line.text));
    }
    // No final empty line was met, so all the bytes read count as head, also when nothing follows
    // an interim reply.
    head.length = bytes.size();
    return head;
}

bool compressedPayload(const HttpHead& head) {
    if (head.coded)
        return true;
    const std::string_view type = head.mediaType;
    if (type.starts_with("video/") || type.starts_with("audio/"))
        return true;
    for (std::string_view packed : COMPRESSED_TYPES) {
        if (type == packed)
            return true;
    }
    return false;
}

bool isSecretField(std::string_view name) {
    for (std::string_view secret : SECRET_FIELDS) {
        if (equalsNoCase(name, secret))
            return true;
    }
    return false;
}

// `inSecret` lives across lines because a folded value goes on in the next: "Cookie: a=1" followed
// by " b=2" comes out as the name and the mark alone. The result may differ in length from the
// input.
std::string maskSecrets(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    bool inSecret = false;
    for (std::size_t at = 0; at < head.size();) {
        const HeadLine line = lineAt(head, at);
        at += line.text.size() + line.end.size();
        // Tested before any colon is looked for, since a folded value may hold a colon of its own.
        if (isContinuation(line.text)) {
            if (!inSecret)
                out.append(line.text).append(line.end);
            continue;
        }
        const std::string_view name = fieldName(line.text);
        inSecret = isSecretField(name);
        if (inSecret)
            out.append(line.text.substr(0, line.text.find(':')))
                .append(": ")
                .append(WARC_SECRET_MARK);
        else
            out.append(line.text);
        out.append(line.end);
    }
    return out;
}

std::string warcHeader(const WarcFields& fields) {
    std::string out = "WARC/1.1\r\n";
    appendField(out, "WARC-Type", fields.type);
    appendField(out, "WARC-Record-ID", fields.id);
    appendField(out, "WARC-Date", fields.date);
    appendField(out, "WARC-Target-URI", fields.targetUri);
    appendField(out, "WARC-IP-Address", fields.ipAddress);
    appendField(out, "WARC-Filename", fields.filename);
    appendField(out, "WARC-Concurrent-To", fields.concurrentTo);
    appendField(out, "WARC-Refers-To-Target-URI", fields.refersToTargetUri);
    appendField(out, "WARC-Profile", fields.profile);
    appendField(out, "WARC-Truncated", fields.truncated);
    appendField(out, "WARC-Block-Digest", fields.blockDigest);
    appendField(out, "WARC-Payload-Digest", fields.payloadDigest);
    appendField(out, "Content-Type", fields.contentType);
    // Written even when 0, unlike an empty text field: a reader finds the block's end by it. The
    // second CR LF is the empty line.
    out.append("Content-Length: ").append(std::to_string(fields.contentLength)).append("\r\n\r\n");
    return out;
}

int gzipBegin(GzipMember& member) {
    // Clearing leaves zalloc, zfree and opaque null, which makes zlib use its own allocator.
    // `open` tells gzipDrop whether there is state to free.
    member.stream = {};
    member.open = deflateInit2(&member.stream, GZIP_LEVEL, Z_DEFLATED, GZIP_WINDOW_BITS, 8,
                               Z_DEFAULT_STRATEGY) == Z_OK;
    return member.open ? 0 : ENOMEM;
}

void gzipAdd(GzipMember& member, std::string_view bytes) {
    while (!bytes.empty()) {
        // avail_in is 32 bits wide.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1U << 30);
        member.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        member.stream.avail_in = static_cast<uInt>(piece);
        deflateStep(member, Z_NO_FLUSH);
        bytes.remove_prefix(piece);
    }
}

void gzipStoreFromHere(GzipMember& member) {
    // What deflate holds is written out first, so that the change applies
    // from here on.
    member.stream.next_in = nullptr;
    member.stream.avail_in = 0;
    deflateStep(member, Z_BLOCK);
    std::array<unsigned char, 1024> buffer;
    int result = Z_BUF_ERROR;
    // Z_BUF_ERROR means the output had no room for all that was pending, so the call is repeated
    // with an emptied buffer until the switch to level 0 is done.
    while (result == Z_BUF_ERROR) {
        member.stream.next_out = buffer.data();
        member.stream.avail_out = buffer.size();
        result = deflateParams(&member.stream, 0, Z_DEFAULT_STRATEGY);
        member.out.append(reinterpret_cast<const char*>(buffer.data()),
                          buffer.size() - member.stream.avail_out);
    }
}

// Z_FINISH writes the last block, the CRC and the length, so no gzipAdd may follow. `out` outlives
// the stream.
void gzipEnd(GzipMember& member) {
    member.stream.next_in = nullptr;
    member.stream.avail_in = 0;
    deflateStep(member, Z_FINISH);
    gzipDrop(member);
}

// `open` makes a second call harmless: deflateEnd runs once for each successful gzipBegin.
void gzipDrop(GzipMember& member) {
    if (member.open)
        deflateEnd(&member.stream);
    member.open = false;
}

// A member for each record lets a reader start inflating at that record's offset. Even empty input
// would give a gzip header and trailer, so an empty result means that gzipBegin failed.
std::string recordMember(std::string_view header, std::string_view block) {
    GzipMember member;
    if (gzipBegin(member) != 0)
        return {};
    gzipAdd(member, header);
    gzipAdd(member, block);
    gzipAdd(member, WARC_RECORD_END);
    gzipEnd(member);
    return std::move(member.out);
}

// The block is built first, since the header carries its digest and size. That size leaves out the
// header and WARC_RECORD_END.
std::string warcinfoMember(const std::string& filename, const std::string& date,
                           const std::string& software, const std::string& options) {
    std::string block;
    appendField(block, "software", software);
    appendField(block, "format", "WARC File Format 1.1");
    appendField(block, "conformsTo",
                "http://iipc.github.io/warc-specifications/specifications/warc-format/warc-1.1/");
    appendField(block, "options", options);
    Sha1 sha;
    sha1Start(sha);
    sha1Add(sha, block);
    WarcFields fields;
    fields.type = "warcinfo";
    fields.id = warcRecordId();
    fields.date = date;
    fields.filename = filename;
    fields.contentType = "application/warc-fields";
    fields.blockDigest = "sha1:" + sha1Base32(sha);
    fields.contentLength = static_cast<std::int64_t>(block.size());
    return recordMember(warcHeader(fields), block);
}
