/*
 * Runs a modal notebook whose pages edit one Settings record in place. A single SettingsDlgParams
 * is handed to the dialog and to each page; through it they reach the record and share the
 * refused-number flag. The dialog's WM_INITDLG loads the pages, and each fills its controls from
 * the record. A page's WM_DESTROY copies the controls back through its write function, and the
 * dialog's own WM_DESTROY then reads the flag. A setting added to a page therefore needs a line in
 * both its fill and its write function, as nothing else carries edits over.
 */
#include "ui/setup.h"

#include <limits>

#include "platform/text.h"
#include "ui/dialogbox.h"
#include "ui/dialogs.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"

namespace {

// Bits of `flags` the Options page owns: all it shows but the proxy bit.
constexpr std::uint32_t OPTIONS_PAGE_BITS = OPT_FOLLOW_LINKS | OPT_IMAGES | OPT_IMAGES_ANY_SERVER |
                                            OPT_MODIFIED_ONLY | OPT_MAX_DEPTH | OPT_MAX_SIZE |
                                            OPT_APPLETS | OPT_APPLETS_ANY_SERVER | OPT_SCOPE_MASK;

// The whole range of a 16-bit port, so a value within these limits passes the narrowing in
// writeServersPage unchanged.
constexpr std::uint32_t PORT_LOW = 0;
constexpr std::uint32_t PORT_HIGH = 65535;

// A number entry and the values it takes. Depth and size must be at least 1,
// as on the command line.
struct NumberField {
    std::uint32_t control;
    std::uint32_t low;
    std::uint32_t high;
};

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr NumberField DEPTH_FIELD = {ID_MAX_DEPTH, 1, U32_MAX};
constexpr NumberField SIZE_FIELD = {ID_MAX_SIZE, 1, U32_MAX};
constexpr NumberField TIMEOUT_FIELD = {ID_TIMEOUT, WEB_TIMEOUT_MIN, WEB_TIMEOUT_MAX};
constexpr NumberField WAIT_FIELD = {ID_WAIT, 0, WEB_WAIT_MAX};
constexpr NumberField CONNECTIONS_FIELD = {ID_CONNECTIONS, 0, WEB_CONNECTIONS_MAX};
constexpr NumberField RETRIES_FIELD = {ID_RETRIES, 0, WEB_RETRIES_MAX};

constexpr const char* CA_FILE_TITLE = "CA file";

// Usable only once the window's data points at the record; setupDlgProc takes it from mp2 during
// WM_INITDLG instead. The record lives in runSetupDialog's stack frame, so nothing may keep this
// reference after the dialog has closed.
SettingsDlgParams& paramsOf(WindowId window) {
    return *static_cast<SettingsDlgParams*>(windowData(window));
}

Settings& settingsOf(WindowId page) {
    return *paramsOf(page).settings;
}

// Controls are addressed through IDD_SETUP whichever page they sit on, so their ids must differ
// across all the pages.
bool isOn(std::uint32_t control) {
    return screenQueryCheck(IDD_SETUP, control) != 0;
}

void setOn(std::uint32_t control, bool on) {
    screenSetCheck(IDD_SETUP, control, on ? 1 : 0);
}

// Clears as well as sets, so an unchecked box removes its bit while the other bits stay: with
// flags 5 and bit 4, an unchecked box leaves 1.
void copyBit(std::uint32_t& flags, std::uint32_t bit, std::uint32_t control) {
    if (isOn(control))
        flags |= bit;
    else
        flags &= ~bit;
}

// An absent string is shown as an empty field, and readFieldString turns an empty field back into
// an absent one, so opening and closing a page without edits keeps it absent.
void fillField(std::uint32_t control, std::size_t limit, const std::optional<std::string>& text) {
    screenSetTextLimit(IDD_SETUP, control, limit);
    screenSetText(IDD_SETUP, control, text.value_or(std::string()));
}

void fillNumber(const NumberField& f, std::uint32_t value) {
    screenSetNumberLimits(IDD_SETUP, f.control, f.low, f.high);
    setFieldNumber(IDD_SETUP, f.control, value);
}

// Stores the field's number in `value`; false when the field is empty or
// beyond its limits, and `value` keeps what it was. A field left as it was
// filled is no edit: a value the limits do not admit (the default size of 0,
// a hand-edited profile) stays without complaint.
bool writeNumber(const NumberField& f, std::uint32_t& value) {
    // With a stored size of 0 and the field still showing "0", the texts match and the answer is
    // true, though SIZE_FIELD starts at 1. Typing "0" over a stored 5 does not match, fails the
    // range check, keeps 5 and answers false.
    if (screenQueryText(IDD_SETUP, f.control) == std::to_string(value))
        return true;
    std::optional<std::uint32_t> typed = readFieldNumber(IDD_SETUP, f.control, f.low, f.high);
    if (typed)
        value = *typed;
    return typed.has_value();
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

bool writeServersPage(Settings& s) {
    copyBit(s.flags, OPT_USE_PROXY, ID_PROXY_ENABLE);
    readFieldString(IDD_SETUP, ID_PROXY_HOST, s.proxyHost);
    readFieldString(IDD_SETUP, ID_MAIL_ADDRESS, s.mailAddress);
    readFieldString(IDD_SETUP, ID_PROXY_USER, s.proxyUser);
    readFieldString(IDD_SETUP, ID_PROXY_PASSWORD, s.proxyPassword);
    // The spin button answers its last valid value whatever is typed in it.
    std::int32_t port = screenQuerySpinValue(IDD_SETUP, ID_PROXY_PORT);
    s.proxyPort = static_cast<std::uint16_t>(port & 0xFFFF);
    // Typing 70000 over 8080 stores the spin button's last valid value, 8080 if nothing else was
    // accepted in between, while this check of the text fails and makes the page report a refusal.
    return readFieldNumber(IDD_SETUP, ID_PROXY_PORT, PORT_LOW, PORT_HIGH).has_value();
}

// Logging page.

void fillLoggingPage(const Settings& s) {
    fillField(ID_LOG_PATH, PATH_LIMIT, s.logPath);
    setOn(ID_LOG_INFO, (s.logMask & LOG_INFO) != 0);
    setOn(ID_LOG_REPLIES, (s.logMask & LOG_REPLIES) != 0);
    setOn(ID_LOG_DEBUG, (s.logMask & LOG_DEBUG) != 0);
}

bool writeLoggingPage(Settings& s) {
    readFieldString(IDD_SETUP, ID_LOG_PATH, s.logPath);
    // The mask is built anew from LOG_NORMAL, which has no box and so is always on; a bit without
    // a box here does not survive the write.
    std::uint32_t mask = LOG_NORMAL;
    if (isOn(ID_LOG_INFO))
        mask |= LOG_INFO;
    if (isOn(ID_LOG_REPLIES))
        mask |= LOG_REPLIES;
    if (isOn(ID_LOG_DEBUG))
        mask |= LOG_DEBUG;
    s.logMask = mask;
    return true;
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

// Enables controls but never disables any, so the dependents of a box that is off keep the state
// they were created with.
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
    fillNumber(DEPTH_FIELD, s.maxDepth);
    if ((s.flags & OPT_MAX_SIZE) != 0) {
        setOn(ID_MAX_SIZE_ON, true);
        screenEnable(IDD_SETUP, ID_MAX_SIZE, true);
    }
    fillNumber(SIZE_FIELD, s.maxSize);
}

// Keeps the enabled states in step with the boxes while the page is open. The link, depth and size
// boxes only enable or disable their dependents; images and applets also clear theirs, through
// followMaster.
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
bool writeOptionsPage(Settings& s) {
    std::uint32_t flags = s.flags;
    copyBit(flags, OPT_FOLLOW_LINKS, ID_FOLLOW_LINKS);
    flags &= ~OPT_SCOPE_MASK;
    // The first marked choice in this order wins. With none marked SCOPE_ALL is stored, so a scope
    // that fillOptionsPage could not show becomes SCOPE_ALL.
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
    bool stored = writeNumber(DEPTH_FIELD, s.maxDepth);
    copyBit(flags, OPT_MAX_SIZE, ID_MAX_SIZE_ON);
    // The write stands left of && so that it runs even when the depth was refused; the other way
    // round, a bad depth would also lose a good size.
    stored = writeNumber(SIZE_FIELD, s.maxSize) && stored;
    // Bits outside the page's own, the proxy bit among them, are taken from the record as it
    // stands, so this page cannot undo what the Servers page wrote.
    s.flags = (s.flags & ~OPTIONS_PAGE_BITS) | (flags & OPTIONS_PAGE_BITS);
    return stored;
}

// Web page.

// Without verification a CA file has nothing to do.
void enableCaFile(bool enabled) {
    screenEnable(IDD_SETUP, ID_CA_FILE, enabled);
    screenEnable(IDD_SETUP, ID_CA_BROWSE, enabled);
}

void fillWebPage(const Settings& s) {
    const WebSettings& web = s.web;
    fillField(ID_CA_FILE, PATH_LIMIT, web.caFile);
    setOn(ID_VERIFY, web.verify != 0);
    enableCaFile(web.verify != 0);
    fillNumber(TIMEOUT_FIELD, web.timeout);
    // A value that matches no choice of its group marks none, and writeWebPage then stores
    // REQUISITES_NONE or CONVERT_NONE.
    setOn(ID_REQUISITES_NONE, web.requisites == REQUISITES_NONE);
    setOn(ID_REQUISITES_PAGE_SERVER, web.requisites == REQUISITES_PAGE_SERVER);
    setOn(ID_REQUISITES_ANY_SERVER, web.requisites == REQUISITES_ANY_SERVER);
    setOn(ID_CONVERT_NONE, web.convert == CONVERT_NONE);
    setOn(ID_CONVERT_PORTABLE, web.convert == CONVERT_PORTABLE_NAMES);
    setOn(ID_CONVERT_LINUX, web.convert == CONVERT_LINUX_NAMES);
    setOn(ID_ROBOTS, web.robots != 0);
    fillNumber(WAIT_FIELD, web.wait);
}

// The file chooser starts at the file the field names. A path longer than
// the field takes cannot be shown whole, and a cut one would name another file.
void chooseCaFile() {
    std::string chosen =
        screenChooseFile(IDD_SETUP, CA_FILE_TITLE, screenQueryText(IDD_SETUP, ID_CA_FILE));
    if (chosen.empty())
        return;
    // A path of 260 characters still fits; one of 261 sounds the alarm and leaves the field alone.
    // The record itself changes only when the page is written back.
    if (chosen.size() > PATH_LIMIT) {
        screenAlarm(WA_NOTE);
        return;
    }
    screenSetText(IDD_SETUP, ID_CA_FILE, chosen);
}

bool writeWebPage(Settings& s) {
    WebSettings& web = s.web;
    readFieldString(IDD_SETUP, ID_CA_FILE, web.caFile);
    web.verify = isOn(ID_VERIFY) ? 1 : 0;
    bool stored = writeNumber(TIMEOUT_FIELD, web.timeout);
    if (isOn(ID_REQUISITES_ANY_SERVER))
        web.requisites = REQUISITES_ANY_SERVER;
    else if (isOn(ID_REQUISITES_PAGE_SERVER))
        web.requisites = REQUISITES_PAGE_SERVER;
    else
        web.requisites = REQUISITES_NONE;
    if (isOn(ID_CONVERT_LINUX))
        web.convert = CONVERT_LINUX_NAMES;
    else if (isOn(ID_CONVERT_PORTABLE))
        web.convert = CONVERT_PORTABLE_NAMES;
    else
        web.convert = CONVERT_NONE;
    web.robots = isOn(ID_ROBOTS) ? 1 : 0;
    stored = writeNumber(WAIT_FIELD, web.wait) && stored;
    return stored;
}

// Requests page.

void fillRequestsPage(const Settings& s) {
    fillNumber(CONNECTIONS_FIELD, s.web.connections);
    fillNumber(RETRIES_FIELD, s.web.retries);
    fillField(ID_WARC_FILE, PATH_LIMIT, s.web.warcFile);
}

bool writeRequestsPage(Settings& s) {
    readFieldString(IDD_SETUP, ID_WARC_FILE, s.web.warcFile);
    bool stored = writeNumber(CONNECTIONS_FIELD, s.web.connections);
    stored = writeNumber(RETRIES_FIELD, s.web.retries) && stored;
    return stored;
}

// The reactions every page shares: fill on WM_INITDLG, write back on
// WM_DESTROY, and commands go to the default processing, where Esc closes the
// notebook and Enter does nothing. A write answers false when a number field
// kept its value.
using PageFill = void (*)(const Settings&);
using PageWrite = bool (*)(Settings&);

// The fill and write functions get only the record, not the window. Each page's procedure supplies
// its pair and handles any extra messages of its own before calling here.
MsgResult pageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2, PageFill fill,
                   PageWrite write) {
    switch (msg) {
    case WM_INITDLG:
        fill(settingsOf(window));
        return 0;
    case WM_DESTROY:
        // The flag is only raised here, never lowered, so a later page that stores everything
        // cannot hide an earlier refusal.
        if (!write(settingsOf(window)))
            paramsOf(window).numberRefused = true;
        return 0;
    default:
        return dialogDefaultProc(window, msg, mp1, mp2);
    }
}

void fillPathsPage(const Settings& s) {
    fillField(ID_DATA_PATH, PATH_LIMIT, s.dataPath);
}

bool writePathsPage(Settings& s) {
    readFieldString(IDD_SETUP, ID_DATA_PATH, s.dataPath);
    return true;
}

// One tab: the template of its page, the string id of its label and the procedure that runs it.
// The table's order is the order of the tabs, since pages are appended.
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
    {IDD_PAGE_WEB, IDS_TAB_WEB, webPageProc},
    {IDD_PAGE_REQUESTS, IDS_TAB_REQUESTS, requestsPageProc},
};

} // namespace

// The zeroed record starts with `numberRefused` false, and it can live on the stack because the
// dialog is modal: dialogRun returns only after it has closed. Without a template nothing opens
// and the settings stay untouched.
void runSetupDialog(ScreenWindow owner, Settings& settings) {
    SettingsDlgParams params{};
    params.size = sizeof params;
    params.settings = &settings;
    const DialogTemplate* setup = dialogTemplate(IDD_SETUP);
    if (setup == nullptr)
        return;
    dialogRun(owner, *setup, setupDlgProc, &params);
}

// `params` is passed on as the page's creation data, which is how pageProc finds the record. The
// tab text is set only after the page has loaded, since the tab is addressed by the page's id.
std::uint32_t addSetupPage(ScreenWindow dialog, std::uint32_t notebook, std::uint32_t page,
                           std::uint32_t stringId, WindowProc proc, SettingsDlgParams* params) {
    const DialogTemplate* pageTemplate = dialogTemplate(page);
    if (pageTemplate == nullptr)
        return 0;
    if (dialogLoadPage(dialog, notebook, *pageTemplate, proc, params) == 0)
        return 0;
    std::string tab = dialogString(stringId);
    if (tab.size() > DIALOG_STRING_WIDTH - 1)
        tab.resize(DIALOG_STRING_WIDTH - 1);
    screenSetTabText(dialog, notebook, page, tab);
    return page;
}

void readFieldString(ScreenWindow dialog, std::uint32_t control,
                     std::optional<std::string>& field) {
    // The old value goes first, so an emptied field ends as none instead of keeping its former
    // text.
    field.reset();
    std::string text = screenQueryText(dialog, control);
    if (!text.empty())
        field = std::move(text);
}

void readFieldString(ScreenWindow dialog, std::uint32_t control, std::string& field) {
    field = screenQueryText(dialog, control);
}

void setFieldNumber(ScreenWindow dialog, std::uint32_t control, std::uint32_t value) {
    screenSetText(dialog, control, std::to_string(value));
}

std::optional<std::uint32_t> readFieldNumber(ScreenWindow dialog, std::uint32_t control,
                                             std::uint32_t low, std::uint32_t high) {
    return parseDecimal(screenQueryText(dialog, control), low, high);
}

// The pages have written back before the dialog itself is destroyed: one
// alarm then tells of every number that could not be stored.
MsgResult setupDlgProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    if (msg == WM_DESTROY) {
        if (paramsOf(window).numberRefused)
            screenAlarm(WA_NOTE);
        return 0;
    }
    if (msg != WM_INITDLG)
        return dialogDefaultProc(window, msg, mp1, mp2);
    // The record comes in mp2 with this message, and the same pointer goes to each page, so all of
    // them share one flag.
    auto* params = reinterpret_cast<SettingsDlgParams*>(mp2);
    // The answer is ignored: a page that cannot be added is left out, and the rest still load.
    for (const PageRow& row : PAGES)
        addSetupPage(IDD_SETUP, ID_NOTEBOOK, row.page, row.tabText, row.proc, params);
    // Centred once the pages are in: a view may grow the notebook to fit them.
    centreDialog(IDD_SETUP);
    return 0;
}

MsgResult serversPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    return pageProc(window, msg, mp1, mp2, fillServersPage, writeServersPage);
}

MsgResult pathsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    return pageProc(window, msg, mp1, mp2, fillPathsPage, writePathsPage);
}

MsgResult loggingPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    return pageProc(window, msg, mp1, mp2, fillLoggingPage, writeLoggingPage);
}

// WM_CONTROL ends here and does not reach the default processing. The control's id is the low 16
// bits of mp1: 0x00020105 gives 0x0105.
MsgResult optionsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    if (msg == WM_CONTROL) {
        optionsControl(static_cast<std::uint32_t>(mp1 & 0xFFFF));
        return 0;
    }
    return pageProc(window, msg, mp1, mp2, fillOptionsPage, writeOptionsPage);
}

MsgResult webPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    // Meaningful only for WM_CONTROL and WM_COMMAND, so each test below checks the message along
    // with the id.
    std::uint32_t id = static_cast<std::uint32_t>(mp1 & 0xFFFF);
    if (msg == WM_CONTROL && id == ID_VERIFY) {
        enableCaFile(isOn(ID_VERIFY));
        return 0;
    }
    if (msg == WM_COMMAND && id == ID_CA_BROWSE) {
        chooseCaFile();
        return 0;
    }
    return pageProc(window, msg, mp1, mp2, fillWebPage, writeWebPage);
}

MsgResult requestsPageProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    return pageProc(window, msg, mp1, mp2, fillRequestsPage, writeRequestsPage);
}
