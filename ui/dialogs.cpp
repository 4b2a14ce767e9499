/*
 * Holds the layouts of the Setup notebook, its six pages and the two server dialogs as constant
 * tables, and finds a layout or a tab caption by its id. Each control row gives id, kind, text,
 * left, bottom, width, height and styles, with heights counted upward from the lower edge.
 * TEMPLATES ties each control array to a dialog id, and dialogTemplate hands out the entry that
 * dialogRun or dialogLoadPage takes. The tables set only the starting state; filling, enabling and
 * reading controls is left to the dialog procedures.
 */
#include "ui/dialogs.h"

#include "ui/dlgids.h"

namespace {

using K = ControlKind;

// Shared by every row of TEMPLATES, so a change here reaches all dialogs and pages at once.
constexpr const char* PAGE_FONT = "10.Helv";

// Closing keeps what the pages show, like every other way of closing.
constexpr ControlTemplate SETUP_CONTROLS[] = {
    {ID_NOTEBOOK, K::Notebook, "", 0, 18, 267, 183, STYLE_TABBED},
    {DID_CANCEL, K::PushButton, "Close", 4, 2, 40, 14, 0},
};

// Both columns end at 212: the host entry runs from 6 to 152 and the port from 158 to 212, like
// user name and password below. The port is a spin button with STYLE_DIGITS, unlike the numeric
// entries on other pages, which use STYLE_NUMBER.
constexpr ControlTemplate SERVERS_PAGE[] = {
    {ID_PROXY_LABEL, K::Label, "Proxy", 6, 88, 36, 8, 0},
    {ID_PROXY_ENABLE, K::CheckBox, "~Enable", 44, 87, 60, 10, 0},
    {ID_PORT_LABEL, K::Label, "Port", 158, 88, 54, 8, 0},
    {ID_PROXY_HOST, K::Entry, "", 6, 74, 146, 12, 0},
    {ID_PROXY_PORT, K::SpinButton, "", 158, 74, 54, 12, STYLE_DIGITS | STYLE_RIGHT},
    {ID_PROXY_USER_LABEL, K::Label, "User name", 6, 62, 100, 8, 0},
    {ID_PROXY_PASSWORD_LABEL, K::Label, "Password", 112, 62, 100, 8, 0},
    {ID_PROXY_USER, K::Entry, "", 6, 48, 100, 12, 0},
    {ID_PROXY_PASSWORD, K::Entry, "", 112, 48, 100, 12, STYLE_PASSWORD},
    {ID_MAIL_LABEL, K::Label, "EMail address", 6, 36, 120, 8, 0},
    {ID_MAIL_ADDRESS, K::Entry, "", 6, 22, 206, 12, 0},
    {ID_SERVERS_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// Like the other pages it has no OK or Cancel: a page gets WM_DESTROY while its controls can still
// be read, and that is its moment to write them back.
constexpr ControlTemplate PATHS_PAGE[] = {
    {ID_DATA_LABEL, K::Label, "Path for retrieved data", 6, 78, 200, 8, 0},
    {ID_DATA_PATH, K::Entry, "", 6, 64, 206, 12, 0},
    {ID_PATHS_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// The group box spans 20 to 72 and has to enclose the three check boxes, at 26, 38 and 50, yet
// stay below the log entry at 76.
constexpr ControlTemplate LOGGING_PAGE[] = {
    {ID_LOG_LABEL, K::Label, "Log file", 6, 90, 200, 8, 0},
    {ID_LOG_PATH, K::Entry, "", 6, 76, 204, 12, 0},
    {ID_LOG_CONTENTS, K::GroupBox, "Contents", 6, 20, 204, 52, 0},
    {ID_LOG_INFO, K::CheckBox, "~Additional information", 14, 50, 180, 10, 0},
    {ID_LOG_REPLIES, K::CheckBox, "~Server replies", 14, 38, 180, 10, 0},
    {ID_LOG_DEBUG, K::CheckBox, "~Debug messages", 14, 26, 180, 10, 0},
    {ID_LOGGING_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// Controls that depend on a check box start with STYLE_DISABLED: the extensions and scope buttons
// under the links box, the two other-server boxes, and the depth and size entries. The page's
// procedure has to enable them to match the settings. Letters marked with '~' all differ on this
// page, which a new caption should keep.
constexpr ControlTemplate OPTIONS_PAGE[] = {
    {ID_RETRIEVED_GROUP, K::GroupBox, "Retrieved data", 6, 19, 214, 146, 0},
    {ID_FOLLOW_LINKS, K::CheckBox, "Follow ~links", 14, 142, 80, 10, 0},
    {ID_EXTENSIONS, K::Entry, "", 100, 141, 112, 12, STYLE_DISABLED},
    {ID_SCOPE_SAME_SERVER, K::RadioButton, "same server", 26, 130, 120, 10,
     STYLE_GROUP | STYLE_DISABLED},
    {ID_SCOPE_NO_CLIMB, K::RadioButton, "don't climb up", 26, 119, 120, 10, STYLE_DISABLED},
    {ID_SCOPE_ALL, K::RadioButton, "all", 26, 108, 120, 10, STYLE_DISABLED},
    {ID_IMAGES, K::CheckBox, "~Inline images", 14, 96, 160, 10, 0},
    {ID_IMAGES_ANY_SERVER, K::CheckBox, "... ~from other servers", 26, 85, 160, 10, STYLE_DISABLED},
    {ID_APPLETS, K::CheckBox, "~Java applets", 14, 73, 160, 10, 0},
    {ID_APPLETS_ANY_SERVER, K::CheckBox, "... from other servers", 26, 62, 160, 10, STYLE_DISABLED},
    {ID_MODIFIED_ONLY, K::CheckBox, "Retrieve ~modified items only", 14, 50, 190, 10, 0},
    {ID_MAX_DEPTH_ON, K::CheckBox, "Max link ~depth", 14, 38, 90, 10, 0},
    {ID_MAX_DEPTH, K::Entry, "", 110, 37, 60, 12, STYLE_DISABLED | STYLE_NUMBER | STYLE_RIGHT},
    {ID_MAX_SIZE_ON, K::CheckBox, "Max ~size", 14, 25, 90, 10, 0},
    {ID_MAX_SIZE, K::Entry, "", 110, 24, 60, 12, STYLE_DISABLED | STYLE_NUMBER | STYLE_RIGHT},
    {ID_MAX_SIZE_UNIT, K::Label, "bytes", 174, 26, 40, 8, 0},
    {ID_OPTIONS_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// Two sets of radio buttons share this page, and STYLE_GROUP marks the first button of each, so a
// button added in front must take the style over. The browse button needs handling in the page's
// own procedure, since dialogDefaultProc drops every page command but DID_CANCEL. Items in a row
// are centred on one height: the wait label at 17, 8 high, and its entry at 15, 12 high, both
// centre on 21.
constexpr ControlTemplate WEB_PAGE[] = {
    {ID_CA_LABEL, K::Label, "CA file", 6, 152, 200, 8, 0},
    {ID_CA_FILE, K::Entry, "", 6, 138, 190, 12, 0},
    {ID_CA_BROWSE, K::PushButton, "...", 200, 137, 20, 14, 0},
    {ID_VERIFY, K::CheckBox, "~Verify certificates", 6, 124, 200, 10, 0},
    {ID_TIMEOUT_LABEL, K::Label, "Time-out", 6, 110, 60, 8, 0},
    {ID_TIMEOUT, K::Entry, "", 70, 108, 50, 12, STYLE_NUMBER | STYLE_RIGHT},
    {ID_TIMEOUT_UNIT, K::Label, "seconds", 124, 110, 60, 8, 0},
    {ID_REQUISITES_GROUP, K::GroupBox, "Page requisites", 6, 58, 214, 46, 0},
    {ID_REQUISITES_NONE, K::RadioButton, "none", 14, 84, 190, 10, STYLE_GROUP},
    {ID_REQUISITES_PAGE_SERVER, K::RadioButton, "from the page's server", 14, 73, 190, 10, 0},
    {ID_REQUISITES_ANY_SERVER, K::RadioButton, "from any server", 14, 62, 190, 10, 0},
    {ID_CONVERT_GROUP, K::GroupBox, "Convert links for offline use", 6, 28, 214, 28, 0},
    {ID_CONVERT_NONE, K::RadioButton, "off", 14, 35, 40, 10, STYLE_GROUP},
    {ID_CONVERT_PORTABLE, K::RadioButton, "~portable names", 58, 35, 80, 10, 0},
    {ID_CONVERT_LINUX, K::RadioButton, "~Linux names", 142, 35, 74, 10, 0},
    {ID_ROBOTS, K::CheckBox, "Obey ~robots.txt", 6, 16, 100, 10, 0},
    {ID_WAIT_LABEL, K::Label, "Wait", 116, 17, 22, 8, 0},
    {ID_WAIT, K::Entry, "", 140, 15, 50, 12, STYLE_NUMBER | STYLE_RIGHT},
    {ID_WAIT_UNIT, K::Label, "ms", 194, 17, 24, 8, 0},
    {ID_WEB_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// The note labels tell the user what 0 or an empty entry means, so they have to change together
// with the code that interprets those values.
constexpr ControlTemplate REQUESTS_PAGE[] = {
    {ID_WARC_LABEL, K::Label, "WARC files", 6, 136, 200, 8, 0},
    {ID_WARC_FILE, K::Entry, "", 6, 122, 214, 12, 0},
    {ID_WARC_NOTE, K::Label, "named after it: name-00001.warc.gz, ...; empty: none", 6, 110, 214, 8,
     0},
    {ID_CONNECTIONS_LABEL, K::Label, "Connections", 6, 84, 60, 8, 0},
    {ID_CONNECTIONS, K::Entry, "", 70, 82, 38, 12, STYLE_NUMBER | STYLE_RIGHT},
    {ID_CONNECTIONS_UNIT, K::Label, "at once", 112, 84, 100, 8, 0},
    {ID_CONNECTIONS_NOTE, K::Label, "0: a new HTTP/1.0 connection per item", 6, 72, 206, 8, 0},
    {ID_RETRIES_LABEL, K::Label, "Retries", 6, 54, 60, 8, 0},
    {ID_RETRIES, K::Entry, "", 70, 52, 38, 12, STYLE_NUMBER | STYLE_RIGHT},
    {ID_RETRIES_UNIT, K::Label, "times at most", 112, 54, 100, 8, 0},
    {ID_RETRIES_NOTE, K::Label, "after a failed attempt; 0: none", 6, 42, 206, 8, 0},
    {ID_REQUESTS_HELP, K::PushButton, "Help", 6, 2, 44, 14, STYLE_HELP},
};

// The five buttons share the bottom row in the order Close, New, Change,
// Delete, Help.
constexpr ControlTemplate SERVERLIST_CONTROLS[] = {
    {ID_SERVER_LIST, K::ListBox, "", 4, 22, 172, 107, STYLE_HSCROLL | STYLE_WHITE},
    {DID_CANCEL, K::PushButton, "Close", 4, 4, 30, 14, STYLE_DEFAULT},
    {ID_SERVER_NEW, K::PushButton, "~New...", 36, 4, 36, 14, 0},
    {ID_SERVER_CHANGE, K::PushButton, "~Change...", 74, 4, 42, 14, STYLE_DISABLED},
    {ID_SERVER_DELETE, K::PushButton, "~Delete", 118, 4, 32, 14, STYLE_DISABLED},
    {ID_SERVERLIST_HELP, K::PushButton, "Help", 152, 4, 24, 14, STYLE_HELP},
};

// OK starts disabled, so the procedure has to enable it before the dialog can be confirmed. Left
// to dialogDefaultProc, either button's id becomes the result of dialogRun, which tells OK from
// Cancel.
constexpr ControlTemplate SERVER_CONTROLS[] = {
    {ID_BASEURL_LABEL, K::Label, "Base URL", 6, 74, 100, 8, 0},
    {ID_BASEURL, K::Entry, "", 6, 62, 203, 12, 0},
    {ID_USER_LABEL, K::Label, "User name", 6, 52, 100, 8, 0},
    {ID_USER, K::Entry, "", 6, 40, 203, 12, 0},
    {ID_PASSWORD_LABEL, K::Label, "Password", 6, 30, 100, 8, 0},
    {ID_PASSWORD, K::Entry, "", 6, 18, 203, 12, STYLE_PASSWORD},
    {DID_OK, K::PushButton, "OK", 6, 2, 40, 14, STYLE_DEFAULT | STYLE_DISABLED},
    {DID_CANCEL, K::PushButton, "Cancel", 50, 2, 40, 14, 0},
    {ID_SERVER_HELP, K::PushButton, "Help", 94, 2, 40, 14, STYLE_HELP},
};

// The two numbers are width and height, and the controls have to fit them: in Setup the notebook
// starts at 18 and is 183 high, which fills the 201 exactly. Pages have no title, as their
// captions are in STRINGS. Ids must be unique, because the lookup stops at the first match and
// dialogRun refuses an id that is already open.
constexpr DialogTemplate TEMPLATES[] = {
    {IDD_SETUP, "Setup", PAGE_FONT, 267, 201, DLG_FRAME, SETUP_CONTROLS},
    {IDD_PAGE_SERVERS, "", PAGE_FONT, 219, 100, DLG_PAGE, SERVERS_PAGE},
    {IDD_PAGE_PATHS, "", PAGE_FONT, 219, 93, DLG_PAGE, PATHS_PAGE},
    {IDD_PAGE_LOGGING, "", PAGE_FONT, 217, 104, DLG_PAGE, LOGGING_PAGE},
    {IDD_PAGE_OPTIONS, "", PAGE_FONT, 227, 167, DLG_PAGE, OPTIONS_PAGE},
    {IDD_PAGE_WEB, "", PAGE_FONT, 227, 167, DLG_PAGE, WEB_PAGE},
    {IDD_PAGE_REQUESTS, "", PAGE_FONT, 227, 167, DLG_PAGE, REQUESTS_PAGE},
    {IDD_SERVERLIST, "Server settings", PAGE_FONT, 180, 133, DLG_FRAME, SERVERLIST_CONTROLS},
    {IDD_SERVER, "Server", PAGE_FONT, 215, 84, DLG_FRAME, SERVER_CONTROLS},
};

struct StringRow {
    std::uint32_t id;
    const char* text;
};

// Looked up by id, so the order is free; it already differs from TEMPLATES, where Logging stands
// before Options.
constexpr StringRow STRINGS[] = {
    {IDS_TAB_SERVERS, "Servers"}, {IDS_TAB_PATHS, "Paths"}, {IDS_TAB_OPTIONS, "Options"},
    {IDS_TAB_LOGGING, "Logging"}, {IDS_TAB_WEB, "Web"},     {IDS_TAB_REQUESTS, "Requests"},
};

} // namespace

// The pointer refers to a constant table and stays valid for the whole run; the caller must not
// free it.
const DialogTemplate* dialogTemplate(std::uint32_t id) {
    for (const DialogTemplate& dialog : TEMPLATES) {
        if (dialog.id == id)
            return &dialog;
    }
    // An unknown id gives null, to be checked before the result is dereferenced for dialogRun,
    // which takes a reference.
    return nullptr;
}

const char* dialogString(std::uint32_t id) {
    for (const StringRow& row : STRINGS) {
        if (row.id == id)
            return row.text;
    }
    // Unlike dialogTemplate, an unknown id gives an empty string, so the result can be used
    // without a null check.
    return "";
}
