// What a page reader leaves for the selection that comes at the page's turn:
// in the page's order, its references resolved, each with its normal form,
// and what the scan has to say of the others. The reader runs on the thread
// that fetched the page and needs nothing of the job's state, so the
// selection only judges.
#pragma once

#include <string>
#include <vector>

enum FoundKind {
    // An absolute http or https URL, as the selection judges it.
    FOUND_LINK,      // a hyperlink: by the scope and the extension filter
    FOUND_IMAGE,     // by the page's server, unless images come from any
    FOUND_APPLET,    // by the page's server, unless applets come from any
    FOUND_REQUISITE, // by the requisites setting alone
    // No URL: a line of the scan's log that names `text`.
    FOUND_NOT_WEB,    // a reference of another scheme, or malformed (debug)
    FOUND_TOO_LONG,   // a reference too long for a URL (debug)
    FOUND_UNREADABLE, // the stored page, which cannot be opened
    FOUND_SYMLINK,    // the symbolic link below the data directory on the way to it
};

struct FoundLink {
    FoundKind kind;
    // The URL as resolved, which the selection's lines name; or what a line names.
    std::string text;
    // The URL's normal form, as the list keeps it; empty for a line.
    std::string normal;
};

struct FoundLinks {
    // Whether FOUND_NOT_WEB and FOUND_TOO_LONG are kept: their lines are of
    // the debug level, which the log may not take.
    bool keepDropped = false;
    std::vector<FoundLink> links;
};

// Adds what the page holds next: for a URL, `text` with its normal form.
void addFound(FoundLinks& found, FoundKind kind, std::string text);
// Adds why the stored page `localPath` below the data directory `root`
// could not be opened (`error`): a symbolic link on the way, or another
// cause.
void noteUnreadablePage(const std::string& root, const std::string& localPath, int error,
                        FoundLinks& found);
