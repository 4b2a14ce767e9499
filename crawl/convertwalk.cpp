#include "crawl/convertwalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/url.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/storedfiles.h"
#include "engine/bodyfile.h"
#include "engine/localname.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/symlinkrefusal.h"
#include "links/charset.h"
#include "links/convert.h"
#include "platform/beneath.h"
#include "platform/readfile.h"
#include "platform/text.h"
#include "platform/xattr.h"

namespace {

// Writes `bytes` as the new content of `path` through a part file and a
// rename, so that a reader finds the old bytes or the new, never a mix; 0,
// or an errno value.
int replaceConverted(const std::string& root, int partFiles, const std::string& path,
                     std::string_view bytes) {
    BodyFile file;
    if (bodyFileCreate(file, root, path, partFiles) != 0)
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
    // Marked once in place, where an older run's companion record goes with
    // the name, not with the part file.
    if (int error = bodyFileStore(file, root, path, false); error != 0)
        return error;
    return markConverted(root, path);
}

// A copy conversion wrote is read against a base that stands for where the
// file lay when it was written: its references to stored files, relative to
// that, resolve below this origin, which no server has (.invalid is
// reserved), and lead back to the files; those it left to a server are
// absolute, and are looked up again.
constexpr std::string_view CONVERTED_ORIGIN = "http://converted.invalid";

std::string absolutePath(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::string convertedBase(const std::string& absolute) {
    return std::string(CONVERTED_ORIGIN) + "/" + relativeReference("/", absolute);
}

// The reference from the page at `page` to the file a reference below
// CONVERTED_ORIGIN stands for, wherever the tree's names moved it; none for
// a URL of a server.
std::optional<std::string> convertedReference(const Job* job, const std::string& page,
                                              const std::string& url) {
    if (!url.starts_with(CONVERTED_ORIGIN) || url.size() == CONVERTED_ORIGIN.size() ||
        url[CONVERTED_ORIGIN.size()] != '/')
        return std::nullopt;
    std::string file = percentDecode(std::string_view(url).substr(CONVERTED_ORIGIN.size()));
    if (const auto moved = job->movedFiles.find(file); moved != job->movedFiles.end())
        file = moved->second;
    return relativeReference(page, file);
}

} // namespace

void convertStoredPages(Job* job) {
    const Settings& settings = *job->settings;
    const std::string root = settings.dataPath.value_or("");
    StoredFiles stored;
    std::unordered_map<std::string, std::string> writtenFrom;
    for (const auto& [from, to] : job->movedFiles)
        writtenFrom.emplace(to, from);
    std::unordered_set<std::string> done;
    std::vector<std::string> converted; // the pages whose copies are conversion's now
    int rewritten = 0;
    for (const PageToConvert& page : job->pagesToConvert) {
        if (!done.insert(page.localPath).second)
            continue;
        // An older run kept the server's bytes beside the page: they are
        // converted once more, and then no longer kept.
        const std::string source = storedOriginalPath(root, page.localPath);
        const bool original = source != page.localPath;
        std::string bytes;
        if (int error = 0; !readFileBeneath(root, source, bytes, &error)) {
            if (!logSymlinkRefusal(job->log, root, source, error))
                logWrite(job->log, LOG_NORMAL, "Can't open '%s'!", source.c_str());
            continue;
        }
        // A converted copy is read from where it lay when it was written.
        const bool asWritten = page.converted && !original;
        const std::string here = asWritten ? absolutePath(page.localPath) : std::string();
        const auto written = writtenFrom.find(here);
        const std::string base =
            !asWritten ? page.url
                       : convertedBase(written != writtenFrom.end() ? written->second : here);
        const LocalLookup lookup = [&](const std::string& url) -> std::optional<std::string> {
            if (asWritten) {
                if (std::optional<std::string> local = convertedReference(job, here, url))
                    return local;
            }
            const std::optional<std::string> file =
                storedFileOf(stored, settings, root, job->names, url);
            if (!file)
                return std::nullopt;
            return relativeReference(page.localPath, *file);
        };
        const std::string result =
            page.html ? convertHtml(bytes, base, charsetOfContentType(page.mediaType), lookup)
                      : convertCss(bytes, base, lookup);
        if (original ? !fileHolds(root, page.localPath, result) : result != bytes) {
            if (int error = replaceConverted(root, job->partFiles, page.localPath, result);
                error != 0) {
                if (!logSymlinkRefusal(job->log, root, page.localPath, error)) {
                    logWrite(job->log, LOG_NORMAL, "Can't write file '%s'!",
                             page.localPath.c_str());
                    logWrite(job->log, LOG_NORMAL, "%s", std::strerror(error));
                }
                continue;
            }
            ++rewritten;
        } else if (!page.converted && !original) {
            continue; // still its server's bytes
        } else if (original) {
            // An older run's conversion, which left no mark of its own.
            markConverted(root, page.localPath);
        }
        converted.push_back(page.url);
        if (original)
            discardOriginalCopy(root, page.localPath);
    }
    journalPagesConverted(job, converted);
    logWrite(job->log, LOG_INFO, "Converted the links of %d files.", rewritten);
}
