/*
 * Finds the Qt module on disk, loads it with dlopen and hands out the table of functions it
 * exports. The search runs on the first request; its outcome, a table or null, is kept for the
 * rest of the process, so a failed load is neither tried nor reported again.
 */
#include "ui/qtview.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string programDirectory() {
    char path[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    std::string exe(path, static_cast<std::size_t>(length));
    std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

const QtView* openModule() {
    std::string dir = programDirectory();
    std::string reason;
    // A candidate that exists but cannot be used does not end the search. The last such failure is
    // the one printed; a missing file records nothing.
    for (const std::string& candidate :
         {dir + "/" QTVIEW_MODULE, dir + "/../lib/quillomat/" QTVIEW_MODULE}) {
        if (access(candidate.c_str(), F_OK) != 0)
            continue;
        // Local: the module's Qt stays its own; the program's symbols, which
        // the module uses, are found through the program.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = dlerror();
            reason = error != nullptr ? error : candidate;
            continue;
        }
        auto* view = static_cast<const QtView*>(dlsym(module, QTVIEW_SYMBOL));
        if (view != nullptr)
            return view;
        reason = candidate + ": no " QTVIEW_SYMBOL;
        dlclose(module);
    }
    if (reason.empty())
        reason = QTVIEW_MODULE " not found beside the program or in ../lib/quillomat";
    std::fprintf(stderr, "quillomat: no window can be shown: %s\n", reason.c_str());
    return nullptr;
}

} // namespace

const QtView* loadQtView() {
    static const QtView* view = openModule();
    return view;
}

bool qtViewSpeaksWayland() {
    const QtView* view = loadQtView();
    return view != nullptr && view->speaksWayland();
}
