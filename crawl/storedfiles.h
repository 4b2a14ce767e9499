// The stored file of each URL that the pages of a job's link conversion
// refer to. Many pages refer to the same items, and each URL is looked up on
// disk once while it is asked for again before GENERATION others: when the
// newer half fills, the older goes, so that what most pages refer to stays,
// and a page of a million links to items of their own holds no million
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

struct Settings;

struct StoredFiles {
    static constexpr std::size_t GENERATION = 1 << 16;
    using Map = std::unordered_map<std::string, std::optional<std::string>>;
    Map newer;
    Map older;
};

// The file the item of `url` is stored in below the data directory `root`,
// under the names `names` (as mapItemPath takes them); none when it is not.
std::optional<std::string> storedFileOf(StoredFiles& files, const Settings& settings,
                                        const std::string& root, std::uint32_t names,
                                        const std::string& url);
