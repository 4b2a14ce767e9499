/*
 * Finds the help panel for a window and control by trying the table's exact rows, then the id
 * ranges of the notebook pages, then the window's general row and last the main panel. The ranges
 * rest on the numeric order of the ids, so renumbering controls changes the answers here.
 */
#include "ui/helptable.h"

#include "ui/dlgids.h"

namespace {

struct HelpRow {
    std::uint32_t window;
    std::uint32_t control; // 0: the window's general panel
    std::uint32_t panel;
};

constexpr HelpRow HELP_TABLE[] = {
    {ID_MAINWND, 0, HELP_MAIN},
    {ID_MAINWND, IDM_FILE, HELP_FILEMENU},
    {ID_MAINWND, IDM_EXIT, HELP_FILEMENU},
    {ID_MAINWND, IDM_SETUP, HELP_SETUP},
    {ID_MAINWND, IDM_OPTIONS, HELP_SETUP},
    {ID_MAINWND, IDM_SERVERS, HELP_SETUP},
    {ID_MAINWND, IDM_HELPMENU, HELP_HELPMENU},
    {ID_MAINWND, IDM_GENERALHELP, HELP_HELPMENU},
    {ID_MAINWND, IDM_PRODINFO, HELP_HELPMENU},

    // The setup notebook answers by the page, or a page's control, in focus.
    {IDD_SETUP, 0, HELP_SETUP},
    {IDD_SETUP, IDD_PAGE_SERVERS, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_PROXY_HOST, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_PROXY_ENABLE, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_MAIL_ADDRESS, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_PROXY_PORT, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_SERVERS_HELP, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_PROXY_USER, HELP_PAGE_SERVERS},
    {IDD_SETUP, ID_PROXY_PASSWORD, HELP_PAGE_SERVERS},
    {IDD_SETUP, IDD_PAGE_PATHS, HELP_PAGE_PATHS},
    {IDD_SETUP, ID_DATA_PATH, HELP_PAGE_PATHS},
    {IDD_SETUP, ID_PATHS_HELP, HELP_PAGE_PATHS},
    {IDD_SETUP, IDD_PAGE_OPTIONS, HELP_PAGE_OPTIONS},
    {IDD_SETUP, IDD_PAGE_LOGGING, HELP_PAGE_LOGGING},
    {IDD_SETUP, IDD_PAGE_WEB, HELP_PAGE_WEB},
    {IDD_SETUP, IDD_PAGE_REQUESTS, HELP_PAGE_REQUESTS},

    {IDD_PRODINFO, 0, HELP_PRODINFO},
    {IDD_PRODINFO, DID_OK, HELP_PRODINFO},
    {IDD_SERVERLIST, 0, HELP_SERVERLIST},
    {IDD_SERVERLIST, DID_OK, HELP_SERVERLIST},
    {IDD_SERVER, 0, HELP_SERVER},
    {IDD_SERVER, DID_OK, HELP_SERVER},
};

bool inRange(std::uint32_t control, std::uint32_t first, std::uint32_t last) {
    return control >= first && control <= last;
}

// Rows the table would need one by one: every control of a notebook page.
std::uint32_t pageRangePanel(ScreenWindow window, std::uint32_t control) {
    // 0 means no panel, which is free for this because help panels start at 2000.
    if (window != IDD_SETUP)
        return 0;
    // Both ends count: ID_MAX_DEPTH, 1309, lies within 1302 to 1317 and gets the options panel. An
    // id added outside the bounds is not covered until they are moved.
    if (inRange(control, ID_FOLLOW_LINKS, ID_MAX_SIZE_UNIT))
        return HELP_PAGE_OPTIONS;
    if (inRange(control, ID_LOG_PATH, ID_LOGGING_HELP))
        return HELP_PAGE_LOGGING;
    if (inRange(control, ID_CA_FILE, ID_WEB_HELP))
        return HELP_PAGE_WEB;
    if (inRange(control, ID_CONNECTIONS_LABEL, ID_WARC_NOTE))
        return HELP_PAGE_REQUESTS;
    return 0;
}

} // namespace

std::uint32_t helpPanelFor(ScreenWindow window, std::uint32_t control) {
    std::uint32_t general = 0;
    for (const HelpRow& row : HELP_TABLE) {
        // Control ids repeat across windows, as DID_OK does, so a row counts only for its own
        // window.
        if (row.window != window)
            continue;
        if (row.control == 0)
            general = row.panel;
        else if (control != 0 && row.control == control)
            return row.panel;
    }
    std::uint32_t page = pageRangePanel(window, control);
    if (page != 0)
        return page;
    if (general != 0)
        return general;
    return HELP_MAIN;
}
