// The URL field as a drop target. A view turns what is dragged over the field
// into a DragInfo; the rule of what the field accepts, and the reading of a
// dropped URL object, live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

// Drag operations.
constexpr std::uint32_t DO_DEFAULT = 0xBFFE; // no modifier key
constexpr std::uint32_t DO_COPY = 0x0010;
constexpr std::uint32_t DO_LINK = 0x0018;
constexpr std::uint32_t DO_MOVE = 0x0020;

// Drop indicators, the low 16 bits of the answer to a drag over the field.
constexpr std::uint32_t DOR_NODROP = 0;    // not now
constexpr std::uint32_t DOR_DROP = 1;      // accepted
constexpr std::uint32_t DOR_NODROPOP = 2;  // not with this operation
constexpr std::uint32_t DOR_NEVERDROP = 3; // never

enum class DropKind {
    UrlObject, // a local file that holds a URL: its first line, or a shortcut's URL= line
    Link,      // an http or https URL dragged from a browser: the text itself
    Other,
};

struct DropItem {
    DropKind kind;
    std::string path; // UrlObject: the file
    std::string url;  // Link: the URL
};

struct DragInfo {
    std::vector<DropItem> items;
    std::uint32_t operation;
};

// The items of a text/uri-list as dragged ("#" lines are comments), each sorted
// by kind; local files are looked at to tell URL objects from other files.
DragInfo dragInfoFromUriList(std::string_view uriList, std::uint32_t operation);
DropKind classifyLocalFile(const std::string& path);

// The answer to a drag over the field: the indicator in the low 16 bits, the
// default operation (always copy) in the high 16 bits. Tested in this order:
// exactly one item, a default or copy operation, a URL object or link, an
// enabled field.
MsgResult queryUrlDrop(const DragInfo* info, bool fieldEnabled);

enum class DropRead { Url, Empty, Unreadable };
// The URL a dropped item carries: at most 500 characters, without its line end.
DropRead readDroppedUrl(const DropItem& item, std::string& url);

// Puts the URL of the dropped item 0 into the main window's URL field; a file
// that cannot be read sounds the alarm, an empty one changes nothing.
void dropUrl(const DragInfo& info);
