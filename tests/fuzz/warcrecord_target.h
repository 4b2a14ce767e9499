// The WARC record target: any bytes, as the request and as the response of an
// exchange, make gzip members that inflate to whole records (a Content-Length
// that is the block's, the record's end after it, the block's digest right)
// whose HTTP head shows no value of a secret field, and whose block keeps
// every byte after the head.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crawl/warcexchange.h"
#include "platform/text.h"
#include "tests/fuzz/targets.h"

// All gzip members of `bytes` inflated one after another; `whole` tells
// whether they inflated to their ends with nothing left over.
inline std::string inflateMembers(std::string_view bytes, bool& whole) {
    std::string out;
    whole = true;
    while (!bytes.empty()) {
        z_stream stream{};
        if (inflateInit2(&stream, 15 + 16) != Z_OK) {
            whole = false;
            return out;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        int result = Z_OK;
        char buffer[16384];
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        bytes.remove_prefix(stream.total_in);
        inflateEnd(&stream);
        if (result != Z_STREAM_END) {
            whole = false;
            return out;
        }
    }
    return out;
}

namespace fuzzdetail {

// No secret field's line of `head` holds more than the mark, and no
// continuation line follows one.
inline bool holdsNoSecret(std::string_view head) {
    bool afterSecret = false;
    while (!head.empty()) {
        const std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        head = lf == std::string_view::npos ? std::string_view() : head.substr(lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (afterSecret)
                return false;
            continue;
        }
        const std::size_t colon = line.find(':');
        afterSecret = colon != std::string_view::npos &&
                      isSecretField(trimAsciiWhitespace(line.substr(0, colon)));
        if (afterSecret && trimAsciiWhitespace(line.substr(colon + 1)) != WARC_SECRET_MARK)
            return false;
    }
    return true;
}

// The record in `member`; its masked head is `headSize` bytes long and the
// block goes on with `rest`.
inline void checkMember(std::string_view member, std::size_t headSize, std::string_view rest) {
    bool whole = false;
    const std::string record = inflateMembers(member, whole);
    FUZZ_CHECK(whole);
    const std::size_t headerEnd = record.find("\r\n\r\n");
    FUZZ_CHECK(headerEnd != std::string::npos);
    if (headerEnd == std::string::npos)
        return;
    const std::string_view header = std::string_view(record).substr(0, headerEnd + 2);
    const std::size_t lengthAt = header.find("\r\nContent-Length: ");
    FUZZ_CHECK(lengthAt != std::string_view::npos);
    if (lengthAt == std::string_view::npos)
        return;
    const std::string_view digits =
        header.substr(lengthAt + 18, header.find('\r', lengthAt + 2) - lengthAt - 18);
    const auto length = parseDecimal(digits, 0, 0xFFFFFFFF);
    FUZZ_CHECK(length && headerEnd + 4 + *length + 4 == record.size());
    if (!length || headerEnd + 4 + *length + 4 != record.size())
        return;
    const std::string_view block = std::string_view(record).substr(headerEnd + 4, *length);
    FUZZ_CHECK(record.ends_with("\r\n\r\n"));
    FUZZ_CHECK(headSize <= block.size() && holdsNoSecret(block.substr(0, headSize)));
    FUZZ_CHECK(block.substr(std::min(headSize, block.size())) == rest);
    Sha1 sha;
    sha1Start(sha);
    sha1Add(sha, block);
    FUZZ_CHECK(header.find("\r\nWARC-Block-Digest: sha1:" + sha1Base32(sha) + "\r\n") !=
               std::string_view::npos);
}

// What follows the head of `bytes` in the record of them.
inline std::string_view afterHead(std::string_view bytes, bool revisit) {
    const HttpHead head = readHttpHead(bytes);
    return head.ended && !revisit ? bytes.substr(head.length) : std::string_view();
}

} // namespace fuzzdetail

// The first byte: bit 0 makes the response a revisit; the rest is the bytes.
inline int fuzzWarcRecord(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    WarcExchange exchange;
    exchange.targetUri = "http://example.com/\r\nWARC-Type: x";
    exchange.date = "2027-01-03T00:55:12.123456Z";
    exchange.request = std::string(bytes);
    exchange.responseMemory = std::string(bytes);
    exchange.revisit = (data[0] & 1) != 0;
    ExchangeRecords records;
    FUZZ_CHECK(prepareExchange(exchange, records) == 0);
    const std::string requestHead = maskSecrets(bytes.substr(0, readHttpHead(bytes).length));
    checkMember(records.requestMember, requestHead.size(), afterHead(bytes, false));
    FUZZ_CHECK(records.hasResponse == !bytes.empty());
    if (records.hasResponse)
        checkMember(records.responseMember, records.maskedHead.size(),
                    afterHead(bytes, exchange.revisit));
    // A target that would end a line of the WARC header is escaped.
    FUZZ_CHECK(records.responseHeader.find("\r\nWARC-Type: x") == std::string::npos);
    return 0;
}
