#include "crawl/convertwalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/url.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "engine/bodyfile.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/symlinkrefusal.h"
#include "links/charset.h"
#include "links/convert.h"
#include "platform/readfile.h"
#include "platform/xattr.h"

namespace {

// Writes `bytes` as the new content of `path` through a part file and a
// rename, after the original has been kept; 0, or an errno value.
int replaceConverted(const std::string& root, const std::string& path, std::string_view bytes) {
    if (int error = keepOriginalCopy(root, path); error != 0)
        return error;
    BodyFile file;
    if (bodyFileCreate(file, root, path) != 0)
        return errno;
    while (!bytes.empty()) {
        std::size_t room = 0;
        char* slot = bodyFileSlot(file, const_cast<char*>(bytes.data()), bytes.size(), room);
        if (slot == nullptr)
            break;
        const std::size_t count = std::min(room, bytes.size());
        if (slot != bytes.data())
            std::memcpy(slot, bytes.data(), count);
        if (bodyFileCommit(file, slot, count) != 0)
            break;
        bytes.remove_prefix(count);
    }
    if (int error = bodyFileFinish(file, file.error == 0); error != 0) {
        bodyFileDiscard(file);
        return error;
    }
    if (int error = keepFileAttributes(root, path, file.fd); error != 0) {
        bodyFileDiscard(file);
        return error;
    }
    return bodyFileStore(file, root, path, false);
}

} // namespace

void convertStoredPages(Job* job) {
    const Settings& settings = *job->settings;
    const std::string root = settings.dataPath.value_or("");
    // Many pages refer to the same items; each URL is looked up on disk once.
    std::unordered_map<std::string, std::optional<std::string>> stored;
    auto storedFile = [&](const std::string& url) -> const std::optional<std::string>& {
        auto [entry, added] = stored.try_emplace(url);
        if (added) {
            // Stored under its normal form, whatever form the page wrote.
            UrlParts parts;
            parseUrl(normalizeUrl(url).c_str(), parts);
            std::string path;
            if (parts.host != nullptr && mapItemPath(settings, parts, path) == 0)
                entry->second = findStoredFile(root, path);
        }
        return entry->second;
    };
    std::unordered_set<std::string> done;
    std::vector<std::string> converted;
    for (const PageToConvert& page : job->pagesToConvert) {
        if (!done.insert(page.localPath).second)
            continue;
        const std::string source = storedOriginalPath(root, page.localPath);
        std::string bytes;
        if (int error = 0; !readFileBeneath(root, source, bytes, &error)) {
            if (!logSymlinkRefusal(job->log, root, source, error))
                logWrite(job->log, LOG_NORMAL, "Can't open '%s'!", source.c_str());
            continue;
        }
        const LocalLookup lookup = [&](const std::string& url) -> std::optional<std::string> {
            const std::optional<std::string>& file = storedFile(url);
            if (!file)
                return std::nullopt;
            return relativeReference(page.localPath, *file);
        };
        // The charset the page was served with decides how it is read.
        const std::string type = readStoredContentType(root, page.localPath);
        const std::string result =
            page.html ? convertHtml(bytes, page.url, charsetOfContentType(type), lookup)
                      : convertCss(bytes, page.url, lookup);
        if (source != page.localPath) {
            std::string current;
            if (readFileBeneath(root, page.localPath, current) && current == result)
                continue;
        } else if (result == bytes) {
            continue;
        }
        if (int error = replaceConverted(root, page.localPath, result); error != 0) {
            if (!logSymlinkRefusal(job->log, root, page.localPath, error)) {
                logWrite(job->log, LOG_NORMAL, "Can't write file '%s'!", page.localPath.c_str());
                logWrite(job->log, LOG_NORMAL, "%s", std::strerror(error));
            }
            continue;
        }
        converted.push_back(page.url);
    }
    journalPagesConverted(job, converted);
    logWrite(job->log, LOG_INFO, "Converted the links of %zu files.", converted.size());
}
