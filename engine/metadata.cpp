#include "engine/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/settings.h"
#include "engine/log.h"
#include "engine/reply.h"
#include "platform/beneath.h"
#include "platform/xattr.h"

namespace {

constexpr char LMODIFIED[] = "HTTP.LMODIFIED";
constexpr char EXPIRES[] = "HTTP.EXPIRES";
constexpr char CTYPE[] = "HTTP.CTYPE";
constexpr char CONVERTED[] = "LINKS.CONVERTED";
constexpr unsigned XATTR_TEXT_TYPE = 0xFFFD;

// Type 0xFFFD, 16-bit length, the text: little-endian, no NUL.
std::vector<unsigned char> textAttribute(const std::string& text) {
    std::vector<unsigned char> value(4 + text.size());
    value[0] = XATTR_TEXT_TYPE & 0xFF;
    value[1] = XATTR_TEXT_TYPE >> 8;
    value[2] = static_cast<unsigned char>(text.size() & 0xFF);
    value[3] = static_cast<unsigned char>((text.size() >> 8) & 0xFF);
    std::copy(text.begin(), text.end(), value.begin() + 4);
    return value;
}

// The text of a value in that form, at most `width` - 1 characters; none
// when the value is not in it.
std::optional<std::string> attributeText(const std::optional<std::vector<unsigned char>>& value,
                                         std::size_t width) {
    if (!value || value->size() < 4 || (*value)[0] != (XATTR_TEXT_TYPE & 0xFF) ||
        (*value)[1] != (XATTR_TEXT_TYPE >> 8)) {
        return std::nullopt;
    }
    const std::size_t announced = (*value)[2] | ((*value)[3] << 8);
    const std::size_t length = std::min({announced, value->size() - 4, width - 1});
    return std::string(reinterpret_cast<const char*>(value->data() + 4), length);
}

} // namespace

int writeHttpMetadata(const std::string& root, const ReplyInfo& reply, LogSink* log) {
    const std::string& modified = !reply.lastModified.empty() ? reply.lastModified : reply.date;
    const bool writeModified = !modified.empty();
    int result = 0;
    if (writeModified) {
        result = setFileAttribute(root, reply.localPath, LMODIFIED, textAttribute(modified));
    }
    if (!reply.expires.empty()) {
        const int expiresResult =
            setFileAttribute(root, reply.localPath, EXPIRES, textAttribute(reply.expires));
        if (result == 0) {
            result = expiresResult;
        }
    }
    // A later run that is told the item has not changed reads the stored
    // copy by what it was served as, whatever its name.
    if (!reply.contentType.empty()) {
        const int typeResult =
            setFileAttribute(root, reply.localPath, CTYPE, textAttribute(reply.contentType));
        if (result == 0) {
            result = typeResult;
        }
    }
    if (result != 0) {
        logWrite(log, LOG_NORMAL, "Can't write attributes of file '%s'!", reply.localPath.c_str());
        logWrite(log, LOG_NORMAL, "%s", std::strerror(result));
    }
    return result;
}

int readHttpMetadata(const std::string& root, ReplyInfo& reply) {
    reply.lastModified.clear();
    const int fd = openBeneath(root, reply.localPath, O_PATH);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    const auto text =
        attributeText(getFileAttribute(root, reply.localPath, LMODIFIED), REPLY_DATE_WIDTH);
    if (text) {
        reply.lastModified = *text;
    }
    return 0;
}

std::string readStoredContentType(const std::string& root, const std::string& localPath) {
    return attributeText(getFileAttribute(root, localPath, CTYPE), REPLY_TYPE_WIDTH).value_or("");
}

int markConverted(const std::string& root, const std::string& path) {
    return setFileAttribute(root, path, CONVERTED, textAttribute("1"));
}

bool storedCopyConverted(const std::string& root, const std::string& localPath) {
    return getFileAttribute(root, localPath, CONVERTED).has_value();
}
