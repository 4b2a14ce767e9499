/*
 * Keeps a stored item's date, expiry and content type as attributes of its file, along with a mark
 * for link conversion, so that a later run can read them back. Texts pass through textAttribute on
 * the way out and attributeText on the way in, so the two must agree on the byte layout. Reading
 * fills the reply's stored copy, which copyContentType falls back on, so readHttpMetadata has to
 * run before it for a reply other than 200.
 */
#include "engine/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "engine/log.h"
#include "engine/reply.h"
#include "platform/xattr.h"

namespace {

constexpr char LMODIFIED[] = "HTTP.LMODIFIED";
constexpr char EXPIRES[] = "HTTP.EXPIRES";
constexpr char CTYPE[] = "HTTP.CTYPE";
constexpr char CONVERTED[] = "LINKS.CONVERTED";
constexpr unsigned XATTR_TEXT_TYPE = 0xFFFD;

// Type 0xFFFD, 16-bit length, the text: little-endian, no NUL.
AttributeValue textAttribute(const std::string& text) {
    // "text/html" has 9 characters and gives 13 bytes: FD FF 09 00, then the text.
    AttributeValue value(4 + text.size());
    value[0] = XATTR_TEXT_TYPE & 0xFF;
    value[1] = XATTR_TEXT_TYPE >> 8;
    value[2] = static_cast<unsigned char>(text.size() & 0xFF);
    value[3] = static_cast<unsigned char>((text.size() >> 8) & 0xFF);
    std::copy(text.begin(), text.end(), value.begin() + 4);
    return value;
}

// The text of a value in that form, at most `width` - 1 characters; none
// when the value is not in it.
std::optional<std::string> attributeText(const std::optional<AttributeValue>& value,
                                         std::size_t width) {
    // The size is tested first, since the header bytes are indexed right after.
    if (!value || value->size() < 4 || (*value)[0] != (XATTR_TEXT_TYPE & 0xFF) ||
        (*value)[1] != (XATTR_TEXT_TYPE >> 8)) {
        return std::nullopt;
    }
    const std::size_t announced = (*value)[2] | ((*value)[3] << 8);
    // The announced length is not relied on: a value of 20 bytes that announces 300 yields at most
    // 16 characters.
    const std::size_t length = std::min({announced, value->size() - 4, width - 1});
    return std::string(reinterpret_cast<const char*>(value->data() + 4), length);
}

} // namespace

// The result refers into `reply` and lives no longer than it.
const std::string& copyDate(const ReplyInfo& reply) {
    return !reply.lastModified.empty() ? reply.lastModified : reply.date;
}

int writeHttpMetadata(const std::string& root, const ReplyInfo& reply, LogSink* log) {
    struct Text {
        const char* name;
        const std::string& value;
    };
    // A later run that is told the item has not changed reads the stored
    // copy by what it was served as, whatever its name.
    const Text texts[] = {
        {LMODIFIED, copyDate(reply)}, {EXPIRES, reply.expires}, {CTYPE, reply.contentType}};
    int result = 0;
    for (const Text& text : texts) {
        if (text.value.empty())
            continue;
        const int error =
            setFileAttribute(root, reply.localPath, text.name, textAttribute(text.value));
        // Without attribute support the item still counts as stored, and the remaining texts are
        // not tried.
        if (error == ENOTSUP)
            return 0;
        // The first error is kept for the report, while the later texts are still tried.
        if (result == 0)
            result = error;
    }
    if (result != 0) {
        logWrite(log, LOG_NORMAL, "Can't write attributes of file '%s'!", reply.localPath.c_str());
        logWrite(log, LOG_NORMAL, "%s", std::strerror(result));
    }
    return result;
}

int readHttpMetadata(const std::string& root, ReplyInfo& reply) {
    // Cleared first, so a failed read leaves no date behind.
    reply.lastModified.clear();
    // The order fixes the indexes into `kept.values` below.
    static constexpr const char* names[] = {LMODIFIED, CTYPE, CONVERTED};
    FileAttributes kept;
    if (int error = readFileAttributes(root, reply.localPath, names, kept); error != 0)
        return error;
    StoredCopy& stored = reply.stored;
    if (auto date = attributeText(kept.values[0], REPLY_DATE_WIDTH))
        stored.lastModified = std::move(*date);
    if (auto type = attributeText(kept.values[1], REPLY_TYPE_WIDTH))
        stored.contentType = std::move(*type);
    // The attribute's presence is enough, its text is not looked at; a flag already set stays set.
    stored.converted = stored.converted || kept.values[2].has_value();
    stored.inCompanion = kept.fromCompanion;
    reply.lastModified = stored.lastModified;
    return 0;
}

const std::string& copyContentType(const ReplyInfo& reply) {
    return reply.status == 200 ? reply.contentType : reply.stored.contentType;
}

int markConverted(const std::string& root, const std::string& path) {
    const int error = setFileAttribute(root, path, CONVERTED, textAttribute("1"));
    return error == ENOTSUP ? 0 : error;
}

bool storedCopyConverted(const std::string& root, const std::string& localPath) {
    return getFileAttribute(root, localPath, CONVERTED).has_value();
}
