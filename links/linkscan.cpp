#include "links/linkscan.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "core/settings.h"
#include "crawl/job.h"
#include "engine/log.h"
#include "core/url.h"
#include "links/tagscan.h"
#include "platform/text.h"

namespace {

// The length of a leading "http:" or "https:" (case ignored), or 0.
std::size_t webSchemeLength(const char* text) {
    if (strncasecmp(text, "http:", 5) == 0)
        return 5;
    if (strncasecmp(text, "https:", 6) == 0)
        return 6;
    return 0;
}

const char* skipWebScheme(const char* text) {
    return text + webSchemeLength(text);
}

// One directory up; the "//" of the scheme is never cut, so a bare host stays whole.
void cutLastSegment(std::string& url) {
    std::size_t slash = url.rfind('/');
    if (slash == std::string::npos)
        return;
    if (slash > 0 && url[slash - 1] == '/')
        return;
    url.resize(slash);
}

bool isExtensionSeparator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

// The reference as it is to be queued, or false when it is not an HTTP reference
// this program can use (logged).
bool absoluteRef(Job* job, const char* ref, std::string& resolved) {
    if (isRelativeRef(ref)) {
        if (resolveRef(job->currentUrl, ref, resolved) == 0)
            return true;
        logWrite(job->log, LOG_DEBUG, "* '%s' is too long.", ref);
        return false;
    }
    if (webSchemeLength(ref) == 0) {
        logWrite(job->log, LOG_DEBUG, "* '%s' is not a HTTP link.", ref);
        return false;
    }
    resolved = ref;
    return true;
}

// Images and applets belong to the page that shows them, so they are judged against its host.
bool embeddedWanted(Job* job, const char* url, std::uint32_t anyServerOption, bool applet) {
    if (sameHost(job->currentUrl, url) == 0 && (job->settings->flags & anyServerOption) == 0) {
        logWrite(job->log, LOG_DEBUG, "* '%s' is on different host.", url);
        return false;
    }
    if (applet)
        logWrite(job->log, LOG_DEBUG, "* Want applet '%s'!", url);
    else
        logWrite(job->log, LOG_DEBUG, "* Want image '%s'!", url);
    return true;
}

bool kindEnabled(RefKind kind, std::uint32_t flags) {
    switch (kind) {
    case REF_LINK:
        return (flags & OPT_FOLLOW_LINKS) != 0;
    case REF_IMAGE:
        return (flags & OPT_IMAGES) != 0;
    case REF_APPLET:
        return (flags & OPT_APPLETS) != 0;
    case REF_NONE:
        break;
    }
    return false;
}

bool refWanted(Job* job, RefKind kind, const char* url) {
    if (kind == REF_LINK)
        return linkWanted(job, url);
    if (kind == REF_IMAGE)
        return embeddedWanted(job, url, OPT_IMAGES_ANY_SERVER, false);
    return embeddedWanted(job, url, OPT_APPLETS_ANY_SERVER, true);
}

} // namespace

// Links are judged against where the job started, not the page they stand on.
bool linkWanted(Job* job, const char* url) {
    std::uint32_t scope = job->settings->flags & OPT_SCOPE_MASK;
    const char* start = job->startUrl.c_str();
    if (scope == SCOPE_SAME_SERVER || scope == SCOPE_NO_CLIMB) {
        if (sameHost(start, url) == 0) {
            logWrite(job->log, LOG_DEBUG, "* '%s' is on different host.", url);
            return false;
        }
        // http and https of one host are one server, so one tree to stay in.
        if (scope == SCOPE_NO_CLIMB &&
            withinDirectory(skipWebScheme(start), skipWebScheme(url)) == 0) {
            logWrite(job->log, LOG_DEBUG, "* '%s' is upward.", url);
            return false;
        }
    } else if (scope != SCOPE_ALL) {
        return false;
    }
    if (!extensionWanted(url, job->settings->extensions)) {
        logWrite(job->log, LOG_DEBUG, "* '%s' has unwanted extension.", url);
        return false;
    }
    logWrite(job->log, LOG_DEBUG, "* Want link '%s'!", url);
    return true;
}

void scanPageForLinks(Job* job, const std::string& localPath, UrlList& list,
                      std::string_view page) {
    if (page.data() != nullptr && page.empty()) {
        return;
    }
    // The page just received is still in memory: no need to read it back.
    std::FILE* file = page.data() != nullptr
                          ? fmemopen(const_cast<char*>(page.data()), page.size(), "r")
                          : nullptr;
    if (file == nullptr) {
        file = std::fopen(localPath.c_str(), "r");
    }
    if (file == nullptr) {
        logWrite(job->log, LOG_NORMAL, "Can't open '%s'!", localPath.c_str());
        return;
    }
    TagReader reader{file, false, 0};
    char tag[TAG_TEXT_SIZE];
    char appletBuffer[APPLET_BUFFER_SIZE];
    std::string resolved;
    resolved.reserve(URL_WIDTH);
    std::uint32_t flags = job->settings->flags;
    while (nextTagText(reader, tag)) {
        const char* ref = nullptr;
        RefKind kind = scanTag(tag, appletBuffer, &ref);
        if (kind == REF_NONE || !kindEnabled(kind, flags))
            continue;
        if (!absoluteRef(job, ref, resolved))
            continue;
        if (refWanted(job, kind, resolved.c_str()))
            urlListAdd(list, resolved, job->currentDepth + 1);
    }
    std::fclose(file);
}

bool isRelativeRef(const char* ref) {
    for (const char* at = skipWebScheme(ref); *at != '\0'; ++at) {
        if (*at == ':')
            return false;
        if (*at == '.')
            return true;
        if (*at == '/')
            return at[1] != '/';
    }
    return true;
}

int resolveRef(const char* pageUrl, const char* ref, std::string& out) {
    out.assign(pageUrl);
    cutLastSegment(out);
    ref = skipWebScheme(ref);
    if (ref[0] == '/') {
        // The server's root: the first '/' after the "//" that opens the host.
        std::size_t host = out.find("//");
        std::size_t root = out.find('/', host == std::string::npos ? 0 : host + 2);
        if (root != std::string::npos)
            out.resize(root);
    } else {
        while (ref[0] == '.') {
            if (ref[1] == '.') {
                ref += 2;
                cutLastSegment(out);
            } else {
                ref += 1;
            }
            if (ref[0] == '/')
                ++ref;
        }
        out.push_back('/');
    }
    out.append(ref);
    if (out.size() >= URL_WIDTH) {
        out.clear();
        return 1;
    }
    return 0;
}

bool extensionWanted(const char* url, const std::optional<std::string>& extensions) {
    if (!extensions)
        return true;
    const char* slash = std::strrchr(url, '/');
    if (slash == nullptr)
        return true;
    const char* dot = std::strrchr(slash, '.');
    if (dot == nullptr)
        return true;
    std::string_view extension(dot + 1);
    std::string_view list(*extensions);
    std::size_t at = 0;
    while (at < list.size()) {
        if (isExtensionSeparator(list[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < list.size() && !isExtensionSeparator(list[end]))
            ++end;
        std::string_view item = list.substr(at, end - at);
        if (equalsNoCase(item, extension))
            return true;
        at = end;
    }
    return false;
}
