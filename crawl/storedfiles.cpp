/*
 * Answers from the two halves of the cache first and from the disk last, and puts each answer not
 * already in the newer half there.
 */
#include "crawl/storedfiles.h"

#include "core/settings.h"
#include "core/url.h"
#include "engine/localname.h"

std::optional<std::string> storedFileOf(StoredFiles& files, const Settings& settings,
                                        const std::string& root, std::uint32_t names,
                                        const std::string& url) {
    if (auto found = files.newer.find(url); found != files.newer.end())
        return found->second;
    std::optional<std::string> file;
    if (auto found = files.older.find(url); found != files.older.end()) {
        // The emptied entry left in the older half is not read again: the newer half is searched
        // first, and replaces the older one when full.
        file = std::move(found->second);
    } else {
        // Stored under its normal form, whatever form the page wrote.
        UrlParts parts;
        parseUrl(normalizeUrl(url).c_str(), parts);
        std::string path;
        if (parts.host != nullptr && mapItemPath(settings, names, parts, path) == 0)
            file = findStoredFile(root, path, names);
    }
    if (files.newer.size() >= StoredFiles::GENERATION) {
        files.older = std::move(files.newer);
        files.newer.clear();
    }
    // A URL without a stored file is remembered too, as an empty optional.
    files.newer.emplace(url, file);
    return file;
}
