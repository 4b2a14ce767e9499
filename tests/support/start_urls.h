// Every URL a list of start URLs still hands out, taken to its end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/startlist.h"

inline std::vector<std::string> takeAllStartUrls(StartList& list) {
    std::vector<std::string> all;
    for (std::optional<std::string> url = startListTake(list); url; url = startListTake(list))
        all.push_back(*url);
    return all;
}
