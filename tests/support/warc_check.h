// WARC files as an independent reader sees them: tests/support/warccheck.mjs
// run with node and the pinned warcio that test.sh installs in build-node/.
#pragma once

#include <map>
#include <string>
#include <vector>

struct WarcCheck {
    bool ran = false; // false: node or warcio is missing, or the script printed no result
    int records = 0;
    std::map<std::string, int> types; // records of each WARC-Type
    std::vector<std::string> targets; // the WARC-Target-URI of each record, in order
    std::vector<std::string> problems;
    std::string output; // all the script printed, for a failure's message
};

// Reads `warcPath` and, when given, checks the index `cdxjPath` against it.
WarcCheck checkWarc(const std::string& warcPath, const std::string& cdxjPath = "");
