#include "engine/url.h"

int parseUrl(const char* url, UrlParts& parts) {
    parts = UrlParts{};
    parts.buffer = url;
    parts.port = 80;
    parts.scheme = parts.buffer.c_str();
    return 0;
}

void freeUrlParts(UrlParts& parts) {
    parts = UrlParts{};
}

int mapLocalPath(const std::optional<std::string>&, const UrlParts&, std::string&) {
    return 1;
}
int sameHost(const char*, const char*) {
    return 0;
}
int withinDirectory(const char*, const char*) {
    return 0;
}
int endsWithNoCase(const char*, const char*) {
    return 0;
}
int makeParentDirectories(const std::string&) {
    return 0;
}
