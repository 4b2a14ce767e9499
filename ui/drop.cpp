/*
 * Decides whether something dragged over the URL field may be dropped there, and gets the URL out
 * of it once it is. dragInfoFromUriList sorts the dragged items by kind, looking into local files,
 * and queryUrlDrop turns the resulting DragInfo into the answer for the drag. After the drop,
 * dropUrl takes the first item and readDroppedUrl opens a file item afresh, so the file may have
 * changed since it was classified.
 */
#include "ui/drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/url.h"
#include "platform/readfile.h"
#include "platform/text.h"
#include "ui/dlgids.h"
#include "ui/screen.h"

namespace {

// The first line of a dropped file is read into a buffer of 501 bytes.
constexpr std::size_t DROPPED_LINE_WIDTH = 500;
// Enough of a file to tell a shortcut or a URL file from other files.
constexpr std::size_t SNIFF_SIZE = 8192;

std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// The views point into `text`, which must outlive them. A final line without a newline counts,
// while a newline at the very end adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(trimLineEnd(text.substr(0, end)));
        text.remove_prefix(end < text.size() ? end + 1 : end);
    }
    return lines;
}

// A URL as a URL file holds it: a scheme, "://" and no blanks.
bool looksLikeUrl(std::string_view line) {
    const std::size_t scheme = schemeLength(line);
    if (scheme == 0 || line.substr(scheme, 3) != "://" || scheme + 3 >= line.size())
        return false;
    for (char c : line) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass for blanks.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

bool isShortcut(const std::string& path) {
    return endsWithNoCase(path, ".desktop") || endsWithNoCase(path, ".url");
}

// The value of a shortcut's URL key: "URL=" in a .url internet shortcut,
// "URL=" or "URL[$e]=" in a desktop entry of Type=Link.
std::string_view shortcutUrl(std::string_view content, bool desktopEntry) {
    // A desktop entry must prove itself a link. Type=Link may come after the URL key, so the
    // verdict waits until all lines are read; the first non-empty URL wins.
    bool link = !desktopEntry;
    std::string_view url;
    for (std::string_view line : splitLines(content)) {
        if (line == "Type=Link")
            link = true;
        else if (url.empty() && startsWithNoCase(line, "URL="))
            url = line.substr(4);
        else if (url.empty() && desktopEntry && line.substr(0, 8) == "URL[$e]=")
            url = line.substr(8);
    }
    return link ? url : std::string_view();
}

DropItem itemFromUri(std::string_view uri) {
    if (isWebUrl(uri))
        return DropItem{DropKind::Link, {}, std::string(uri)};
    if (!startsWithNoCase(uri, "file:"))
        return DropItem{DropKind::Other, {}, {}};
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (slash == std::string_view::npos || (!host.empty() && host != "localhost"))
            return DropItem{DropKind::Other, {}, {}};
        rest.remove_prefix(slash);
    }
    std::string path = percentDecode(rest);
    return DropItem{classifyLocalFile(path), path, {}};
}

} // namespace

DropKind classifyLocalFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0) {
        // Its type cannot be told; the drop itself reports that it cannot be read.
        return DropKind::UrlObject;
    }
    // Directories and devices are turned away before anything is read from them.
    if (!S_ISREG(info.st_mode))
        return DropKind::Other;
    std::string content;
    if (!readFileStart(path, SNIFF_SIZE, content))
        return DropKind::UrlObject;
    if (isShortcut(path)) {
        bool desktopEntry = endsWithNoCase(path, ".desktop");
        return shortcutUrl(content, desktopEntry).empty() ? DropKind::Other : DropKind::UrlObject;
    }
    std::vector<std::string_view> lines = splitLines(content);
    if (lines.empty() || !looksLikeUrl(lines.front()))
        return DropKind::Other;
    return DropKind::UrlObject;
}

DragInfo dragInfoFromUriList(std::string_view uriList, std::uint32_t operation) {
    DragInfo info{};
    info.operation = operation;
    for (std::string_view line : splitLines(uriList)) {
        if (line.empty() || line.front() == '#')
            continue;
        // Items of kind Other are kept, since queryUrlDrop counts them: a link dragged together
        // with one is refused as two items.
        info.items.push_back(itemFromUri(line));
    }
    return info;
}

MsgResult queryUrlDrop(const DragInfo* info, bool fieldEnabled) {
    std::uint32_t indicator = DOR_NEVERDROP;
    if (info != nullptr && info->items.size() == 1) {
        const DropItem& item = info->items.front();
        // Tested before the kind, so a move of an unsuitable file answers DOR_NODROPOP, not
        // DOR_NEVERDROP.
        if (info->operation != DO_DEFAULT && info->operation != DO_COPY)
            indicator = DOR_NODROPOP;
        else if (item.kind != DropKind::Other)
            indicator = fieldEnabled ? DOR_DROP : DOR_NODROP;
    }
    // An accepted drag gives 0x00100001: DO_COPY above, DOR_DROP below.
    return (static_cast<MsgResult>(DO_COPY) << 16) | indicator;
}

DropRead readDroppedUrl(const DropItem& item, std::string& url) {
    if (item.kind == DropKind::Link) {
        url = item.url.substr(0, DROPPED_LINE_WIDTH);
        return url.empty() ? DropRead::Empty : DropRead::Url;
    }
    std::string content;
    // Files that classifyLocalFile let through unread end here, which leaves `url` untouched and
    // makes dropUrl sound the alarm.
    if (item.kind != DropKind::UrlObject || !readFileStart(item.path, SNIFF_SIZE, content))
        return DropRead::Unreadable;
    std::string_view line;
    if (isShortcut(item.path)) {
        line = shortcutUrl(content, endsWithNoCase(item.path, ".desktop"));
    } else {
        std::size_t end = content.find('\n');
        // With no newline `end` is npos and the minimum caps it at 500. Trimming after the cut
        // removes the '\r' of a CR LF line end.
        line = trimLineEnd(std::string_view(content).substr(0, std::min(end, DROPPED_LINE_WIDTH)));
    }
    url = std::string(line.substr(0, DROPPED_LINE_WIDTH));
    return url.empty() ? DropRead::Empty : DropRead::Url;
}

void dropUrl(const DragInfo& info) {
    if (info.items.empty())
        return;
    std::string url;
    DropRead read = readDroppedUrl(info.items.front(), url);
    if (read == DropRead::Unreadable)
        screenAlarm(WA_NOTE);
    else if (read == DropRead::Url)
        screenSetText(ID_MAINWND, ID_URLFIELD, url);
}
