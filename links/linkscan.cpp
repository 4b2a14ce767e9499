#include "links/linkscan.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "core/settings.h"
#include "links/reftarget.h"
#include "links/tagscan.h"
#include "platform/beneath.h"

namespace {

FoundKind foundKind(RefKind kind) {
    switch (kind) {
    case REF_IMAGE:
        return FOUND_IMAGE;
    case REF_APPLET:
        return FOUND_APPLET;
    case REF_LINK:
    case REF_NONE:
        break;
    }
    return FOUND_LINK;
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

// A reference that names nothing this program can fetch is named as the page
// writes it; one to the page itself is dropped without a word.
void addRef(FoundLinks& found, const char* pageUrl, std::size_t width, RefKind kind,
            const std::string& ref, std::string& resolved) {
    switch (resolveRefTarget(pageUrl, ref, width, resolved)) {
    case TARGET_URL:
        addFound(found, foundKind(kind), std::move(resolved));
        return;
    case TARGET_SELF:
        return;
    case TARGET_NOT_WEB:
        addFound(found, FOUND_NOT_WEB, ref);
        return;
    case TARGET_TOO_LONG:
        addFound(found, FOUND_TOO_LONG, ref);
        return;
    }
}

// The stored page read from the disk; none when it cannot be, noted in `found`.
std::FILE* openStoredPage(const std::string& root, const std::string& localPath,
                          FoundLinks& found) {
    const int fd = openBeneath(root, localPath, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    std::FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file != nullptr)
        return file;
    const int error = errno;
    if (fd >= 0)
        close(fd);
    noteUnreadablePage(root, localPath, error, found);
    return nullptr;
}

} // namespace

void readPageLinks(const Settings& settings, const char* pageUrl, const std::string& localPath,
                   std::string_view page, FoundLinks& found) {
    if (page.data() != nullptr && page.empty()) {
        return;
    }
    // The page just received is still in memory: no need to read it back.
    std::FILE* file = page.data() != nullptr
                          ? fmemopen(const_cast<char*>(page.data()), page.size(), "r")
                          : nullptr;
    if (file == nullptr) {
        file = openStoredPage(settings.dataPath.value_or(""), localPath, found);
        if (file == nullptr)
            return;
    }
    std::string tag;
    std::string ref;
    std::string resolved;
    const std::size_t width = urlWidth(settings.web);
    while (nextTagText(file, tag)) {
        const RefKind kind = scanTag(tag, ref);
        if (kind != REF_NONE && kindEnabled(kind, settings.flags))
            addRef(found, pageUrl, width, kind, ref, resolved);
    }
    std::fclose(file);
}
