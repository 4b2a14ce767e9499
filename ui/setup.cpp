#include "ui/setup.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "ui/dialogbox.h"
#include "ui/dlgids.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"

namespace {

// The widest decimal text setFieldNumber writes, and the part of a field
// readFieldNumber looks at (a 15-byte buffer with its NUL).
constexpr std::size_t NUMBER_WIDTH = 15;

// Bits of `flags` the Options page owns: all it shows but the proxy bit.
constexpr std::uint32_t OPTIONS_PAGE_BITS = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_IMAGES_ANY_SERVER |
                                            OPT_MODIFIED_ONLY | OPT_MAX_DEPTH | OPT_MAX_SIZE |
                                            OPT_APPLETS | OPT_APPLETS_ANY_SERVER | OPT_SCOPE_MASK;

constexpr std::uint32_t PORT_LOW = 0;
constexpr std::uint32_t PORT_HIGH = 65535;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Settings& settingsOf(HWND page) {
    return *static_cast<SettingsDlgParams*>(WinQueryWindowPtr(page))->settings;
}

bool isOn(std::uint32_t control) {
    return screenQueryCheck(IDD_SETUP, control) != 0;
}

void setOn(std::uint32_t control, bool on) {
    screenSetCheck(IDD_SETUP, control, on ? 1 : 0);
}

void copyBit(std::uint32_t& flags, std::uint32_t bit, std::uint32_t control) {
    if (isOn(control))
        flags |= bit;
    else
        flags &= ~bit;
}

void fillField(std::uint32_t control, std::size_t limit, const std::optional<std::string>& text) {
    screenSetTextLimit(IDD_SETUP, control, limit);
    screenSetText(IDD_SETUP, control, text.value_or(std::string()));
}

// Servers page.

void fillServersPage(const Settings& s) {
    fillField(ID_PROXY_HOST, PROXY_HOST_LIMIT, s.proxyHost);
    fillField(ID_PROXY_USER, PROXY_USER_LIMIT, s.proxyUser);
    fillField(ID_PROXY_PASSWORD, PROXY_PASSWORD_LIMIT, s.proxyPassword);
    fillField(ID_MAIL_ADDRESS, MAIL_ADDRESS_LIMIT, s.mailAddress);
    setOn(ID_PROXY_ENABLE, (s.flags & OPT_USE_PROXY) != 0);
    screenSetSpinLimits(IDD_SETUP, ID_PROXY_PORT, PORT_LOW, PORT_HIGH);
    screenSetSpinValue(IDD_SETUP, ID_PROXY_PORT, s.proxyPort);
}

void writeServersPage(Settings& s) {
    copyBit(s.flags, OPT_USE_PROXY, ID_PROXY_ENABLE);
    readFieldString(IDD_SETUP, ID_PROXY_HOST, s.proxyHost);
    readFieldString(IDD_SETUP, ID_MAIL_ADDRESS, s.mailAddress);
    readFieldString(IDD_SETUP, ID_PROXY_USER, s.proxyUser);
    readFieldString(IDD_SETUP, ID_PROXY_PASSWORD, s.proxyPassword);
    // The spin button answers its last valid value whatever is typed in it.
    std::int32_t port = screenQuerySpinValue(IDD_SETUP, ID_PROXY_PORT);
    s.proxyPort = static_cast<std::uint16_t>(port & 0xFFFF);
}

// Logging page.

void fillLoggingPage(const Settings& s) {
    fillField(ID_LOG_PATH, PATH_LIMIT, s.logPath);
    setOn(ID_LOG_INFO, (s.logMask & LOG_INFO) != 0);
    setOn(ID_LOG_REPLIES, (s.logMask & LOG_REPLIES) != 0);
    setOn(ID_LOG_DEBUG, (s.logMask & LOG_DEBUG) != 0);
}

void writeLoggingPage(Settings& s) {
    readFieldString(IDD_SETUP, ID_LOG_PATH, s.logPath);
    std::uint32_t mask = LOG_NORMAL;
    if (isOn(ID_LOG_INFO))
        mask |= LOG_INFO;
    if (isOn(ID_LOG_REPLIES))
        mask |= LOG_REPLIES;
    if (isOn(ID_LOG_DEBUG))
        mask |= LOG_DEBUG;
    s.logMask = mask;
}

// Options page.

void enableLinkControls(bool enabled) {
    for (std::uint32_t id : {ID_EXTENSIONS, ID_SCOPE_SAME_SERVER, ID_SCOPE_NO_CLIMB, ID_SCOPE_ALL})
        screenEnable(IDD_SETUP, id, enabled);
}

// A dependent box can only be on while its master is.
void followMaster(std::uint32_t master, std::uint32_t dependent) {
    bool on = isOn(master);
    screenEnable(IDD_SETUP, dependent, on);
    if (!on)
        setOn(dependent, false);
}

void fillOptionsPage(const Settings& s) {
    if ((s.flags & OPT_FOLLOW_LINKS) != 0) {
        setOn(ID_FOLLOW_LINKS, true);
        enableLinkControls(true);
    }
    switch (s.flags & OPT_SCOPE_MASK) {
    case SCOPE_SAME_SERVER:
        setOn(ID_SCOPE_SAME_SERVER, true);
        break;
    case SCOPE_NO_CLIMB:
        setOn(ID_SCOPE_NO_CLIMB, true);
        break;
    case SCOPE_ALL:
        setOn(ID_SCOPE_ALL, true);
        break;
    default:
        // A hand-edited value no choice stands for: none is marked.
        break;
    }
    if ((s.flags & OPT_IMAGES) != 0) {
        setOn(ID_IMAGES, true);
        screenEnable(IDD_SETUP, ID_IMAGES_ANY_SERVER, true);
        setOn(ID_IMAGES_ANY_SERVER, (s.flags & OPT_IMAGES_ANY_SERVER) != 0);
    }
    if ((s.flags & OPT_APPLETS) != 0) {
        setOn(ID_APPLETS, true);
        screenEnable(IDD_SETUP, ID_APPLETS_ANY_SERVER, true);
        setOn(ID_APPLETS_ANY_SERVER, (s.flags & OPT_APPLETS_ANY_SERVER) != 0);
    }
    setOn(ID_MODIFIED_ONLY, (s.flags & OPT_MODIFIED_ONLY) != 0);
    fillField(ID_EXTENSIONS, EXTENSIONS_LIMIT, s.extensions);
    if ((s.flags & OPT_MAX_DEPTH) != 0) {
        setOn(ID_MAX_DEPTH_ON, true);
        screenEnable(IDD_SETUP, ID_MAX_DEPTH, true);
    }
    setFieldNumber(IDD_SETUP, ID_MAX_DEPTH, static_cast<std::int32_t>(s.maxDepth));
    if ((s.flags & OPT_MAX_SIZE) != 0) {
        setOn(ID_MAX_SIZE_ON, true);
        screenEnable(IDD_SETUP, ID_MAX_SIZE, true);
    }
    setFieldNumber(IDD_SETUP, ID_MAX_SIZE, static_cast<std::int32_t>(s.maxSize));
}

void optionsControl(std::uint32_t control) {
    switch (control) {
    case ID_FOLLOW_LINKS:
        enableLinkControls(isOn(ID_FOLLOW_LINKS));
        break;
    case ID_IMAGES:
        followMaster(ID_IMAGES, ID_IMAGES_ANY_SERVER);
        break;
    case ID_APPLETS:
        followMaster(ID_APPLETS, ID_APPLETS_ANY_SERVER);
        break;
    case ID_MAX_DEPTH_ON:
        screenEnable(IDD_SETUP, ID_MAX_DEPTH, isOn(ID_MAX_DEPTH_ON));
        break;
    case ID_MAX_SIZE_ON:
        screenEnable(IDD_SETUP, ID_MAX_SIZE, isOn(ID_MAX_SIZE_ON));
        break;
    default:
        break;
    }
}

// Disabled controls are read like enabled ones: switching a master off keeps
// what its dependents hold.
void writeOptionsPage(Settings& s) {
    std::uint32_t flags = s.flags;
    copyBit(flags, OPT_FOLLOW_LINKS, ID_FOLLOW_LINKS);
    flags &= ~OPT_SCOPE_MASK;
    if (isOn(ID_SCOPE_SAME_SERVER))
        flags |= SCOPE_SAME_SERVER;
    else if (isOn(ID_SCOPE_NO_CLIMB))
        flags |= SCOPE_NO_CLIMB;
    else
        flags |= SCOPE_ALL;
    copyBit(flags, OPT_IMAGES, ID_IMAGES);
    copyBit(flags, OPT_IMAGES_ANY_SERVER, ID_IMAGES_ANY_SERVER);
    copyBit(flags, OPT_APPLETS, ID_APPLETS);
    copyBit(flags, OPT_APPLETS_ANY_SERVER, ID_APPLETS_ANY_SERVER);
    copyBit(flags, OPT_MODIFIED_ONLY, ID_MODIFIED_ONLY);
    readFieldString(IDD_SETUP, ID_EXTENSIONS, s.extensions);
    copyBit(flags, OPT_MAX_DEPTH, ID_MAX_DEPTH_ON);
    s.maxDepth = static_cast<std::uint32_t>(readFieldNumber(IDD_SETUP, ID_MAX_DEPTH));
    copyBit(flags, OPT_MAX_SIZE, ID_MAX_SIZE_ON);
    s.maxSize = static_cast<std::uint32_t>(readFieldNumber(IDD_SETUP, ID_MAX_SIZE));
    s.flags = (s.flags & ~OPTIONS_PAGE_BITS) | (flags & OPTIONS_PAGE_BITS);
}

// The reactions every page shares: fill on WM_INITDLG, write back on
// WM_DESTROY, and no command ever closes or hides a page.
using PageFill = void (*)(const Settings&);
using PageWrite = void (*)(Settings&);

MRESULT pageProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2, PageFill fill,
                 PageWrite write) {
    switch (msg) {
    case WM_INITDLG:
        fill(settingsOf(window));
        return 0;
    case WM_DESTROY:
        write(settingsOf(window));
        return 0;
    case WM_COMMAND:
        return 0;
    default:
        return WinDefDlgProc(window, msg, mp1, mp2);
    }
}

void fillPathsPage(const Settings& s) {
    fillField(ID_DATA_PATH, PATH_LIMIT, s.dataPath);
}

void writePathsPage(Settings& s) {
    readFieldString(IDD_SETUP, ID_DATA_PATH, s.dataPath);
}

struct PageRow {
    std::uint32_t page;
    std::uint32_t tabText;
    WindowProc proc;
};

// The Logging tab comes before the Options tab although its string id is
// the larger.
constexpr PageRow PAGES[] = {
    {IDD_PAGE_SERVERS, IDS_TAB_SERVERS, serversPageProc},
    {IDD_PAGE_PATHS, IDS_TAB_PATHS, pathsPageProc},
    {IDD_PAGE_LOGGING, IDS_TAB_LOGGING, loggingPageProc},
    {IDD_PAGE_OPTIONS, IDS_TAB_OPTIONS, optionsPageProc},
};

} // namespace

void runSetupDialog(ScreenWindow owner, Settings& settings) {
    SettingsDlgParams params{};
    params.size = sizeof params;
    params.settings = &settings;
    const DialogTemplate* setup = dialogTemplate(IDD_SETUP);
    if (setup == nullptr)
        return;
    WinDlgBox(owner, *setup, setupDlgProc, &params);
}

std::uint32_t addSetupPage(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                           std::uint32_t stringId, WindowProc proc, SettingsDlgParams* params) {
    const DialogTemplate* pageTemplate = dialogTemplate(page);
    if (pageTemplate == nullptr)
        return 0;
    if (WinLoadPage(dialog, notebook, *pageTemplate, proc, params) == 0)
        return 0;
    std::string tab = dialogString(stringId);
    if (tab.size() > DIALOG_STRING_WIDTH - 1)
        tab.resize(DIALOG_STRING_WIDTH - 1);
    screenSetTabText(dialog, notebook, page, tab);
    return page;
}

void readFieldString(ScreenWindow dialog, std::uint32_t control,
                     std::optional<std::string>& field) {
    field.reset();
    std::string text = screenQueryText(dialog, control);
    if (!text.empty())
        field = std::move(text);
}

void readFieldString(ScreenWindow dialog, std::uint32_t control, std::string& field) {
    field = screenQueryText(dialog, control);
}

void setFieldNumber(ScreenWindow dialog, std::uint32_t control, std::int32_t value) {
    screenSetText(dialog, control, std::to_string(value));
}

std::int32_t parseFieldNumber(const std::string& text) {
    std::string_view head(text.data(), std::min(text.size(), NUMBER_WIDTH - 1));
    std::size_t at = 0;
    while (at < head.size() && isBlank(head[at]))
        ++at;
    bool negative = false;
    if (at < head.size() && (head[at] == '+' || head[at] == '-')) {
        negative = head[at] == '-';
        ++at;
    }
    // At most 14 digits: the sum cannot leave a 64-bit number.
    std::int64_t value = 0;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') {
        value = value * 10 + (head[at] - '0');
        ++at;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t readFieldNumber(ScreenWindow dialog, std::uint32_t control) {
    return parseFieldNumber(screenQueryText(dialog, control));
}

MRESULT setupDlgProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_INITDLG)
        return WinDefDlgProc(window, msg, mp1, mp2);
    auto* params = reinterpret_cast<SettingsDlgParams*>(mp2);
    for (const PageRow& row : PAGES)
        addSetupPage(IDD_SETUP, ID_NOTEBOOK, row.page, row.tabText, row.proc, params);
    // Centred once the pages are in: a view may grow the notebook to fit them.
    centreDialog(IDD_SETUP);
    return 0;
}

MRESULT serversPageProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    return pageProc(window, msg, mp1, mp2, fillServersPage, writeServersPage);
}

MRESULT pathsPageProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    return pageProc(window, msg, mp1, mp2, fillPathsPage, writePathsPage);
}

MRESULT loggingPageProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    return pageProc(window, msg, mp1, mp2, fillLoggingPage, writeLoggingPage);
}

MRESULT optionsPageProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CONTROL) {
        optionsControl(static_cast<std::uint32_t>(mp1 & 0xFFFF));
        return 0;
    }
    return pageProc(window, msg, mp1, mp2, fillOptionsPage, writeOptionsPage);
}
