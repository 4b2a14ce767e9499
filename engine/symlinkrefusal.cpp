#include "engine/symlinkrefusal.h"

#include <cerrno>

#include "core/settings.h"
#include "engine/log.h"
#include "platform/beneath.h"

void logRefusedSymlink(LogSink* log, const std::string& link) {
    logWrite(log, LOG_NORMAL, "Not following the symbolic link '%s' in the data directory!",
             link.c_str());
}

bool logSymlinkRefusal(LogSink* log, const std::string& root, const std::string& path, int error) {
    if (error != ELOOP)
        return false;
    // Found again by looking: the refusal does not say which component it was.
    const std::string link = symlinkBeneath(root, path);
    logRefusedSymlink(log, link.empty() ? path : link);
    return true;
}
