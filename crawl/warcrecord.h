// One WARC record of an exchange: its WARC header, the digests of its block
// and payload, the HTTP head it begins with (secret values masked), and the
// gzip member it is written as.
#pragma once

#include <zlib.h>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crawl/warcseries.h"

// The HTTP head of a record is read from at most this many bytes, the limit
// the reply reader holds a server to: a longer head is no reply it accepts.
inline constexpr std::size_t WARC_HEAD_LIMIT = 64 * 1024;

// What ends every record, after its block.
inline constexpr std::string_view WARC_RECORD_END = "\r\n\r\n";

// RFC 4648 base32 in capitals, padded to a multiple of 8 characters.
std::string base32(std::string_view bytes);

struct Sha1 {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};
void sha1Start(Sha1& sha);
void sha1Add(Sha1& sha, std::string_view bytes);
// The base32 of the digest of all that was added.
std::string sha1Base32(Sha1& sha);

// "<urn:uuid:...>" of a random (version 4) UUID.
std::string warcRecordId();

// The head at the start of an HTTP message: the request line or the status
// line and the fields, up to and with the empty line; interim (1xx) replies
// before the final one are part of it.
struct HttpHead {
    std::size_t length = 0; // of the head, the empty line included
    bool ended = false;     // false: the bytes ended (or reached WARC_HEAD_LIMIT) inside it
    int status = 0;         // of the final status line; 0 for none
    bool chunked = false;   // its Transfer-Encoding ends with chunked
    bool coded = false;     // a Content-Encoding other than identity
    std::string mediaType;  // of its Content-Type, in small letters, without parameters
};
// A bare LF ends a line as CR LF does; at most WARC_HEAD_LIMIT bytes are read.
HttpHead readHttpHead(std::string_view bytes);
// True when the payload of a reply with this head is compressed already: it
// has a content coding, or its media type is one of the compressed images,
// audio, video, fonts or archives.
bool compressedPayload(const HttpHead& head);
// True for the fields whose values are secrets: Authorization,
// Proxy-Authorization, Cookie, Set-Cookie, Set-Cookie2, case ignored.
bool isSecretField(std::string_view name);
// The head with the value of each secret field replaced by WARC_SECRET_MARK
// and its continuation lines dropped; every other byte as it came.
std::string maskSecrets(std::string_view head);

// The WARC header fields of one record; an empty text is a field not written.
struct WarcFields {
    std::string type;
    std::string id;
    std::string date;
    std::string targetUri;
    std::string ipAddress;
    std::string filename;
    std::string concurrentTo;
    std::string refersToTargetUri;
    std::string profile;
    std::string truncated;
    std::string contentType;
    std::string blockDigest;
    std::string payloadDigest;
    std::int64_t contentLength = 0;
};
// "WARC/1.1", the fields and the empty line; control characters in values
// are written as percent-escapes, so no value can end its line.
std::string warcHeader(const WarcFields& fields);

// One gzip member, deflated a piece at a time into `out`, which the caller
// may empty between pieces.
struct GzipMember {
    z_stream stream{};
    bool open = false;
    std::string out;
};
// 0, or ENOMEM when zlib has no room for its state.
int gzipBegin(GzipMember& member);
void gzipAdd(GzipMember& member, std::string_view bytes);
// What is added from here on is stored, not compressed: for bytes that are
// compressed already, which deflate would take at a tenth of the speed to
// make no smaller.
void gzipStoreFromHere(GzipMember& member);
// Ends the member (its trailer into `out`) and frees the stream.
void gzipEnd(GzipMember& member);
// The stream freed when a member is left unfinished.
void gzipDrop(GzipMember& member);

// The record's member whole: the header, the block and the record's end;
// empty when zlib has no room.
std::string recordMember(std::string_view header, std::string_view block);
// The member of the warcinfo record that begins the file `filename`.
std::string warcinfoMember(const std::string& filename, const std::string& date,
                           const std::string& software, const std::string& options);
