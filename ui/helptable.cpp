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
    {1000, 0, HELP_SETUP},
    {1000, 1100, HELP_PAGE_SERVERS},
    {1000, 1102, HELP_PAGE_SERVERS},
    {1000, 1103, HELP_PAGE_SERVERS},
    {1000, 1105, HELP_PAGE_SERVERS},
    {1000, 1106, HELP_PAGE_SERVERS},
    {1000, 1108, HELP_PAGE_SERVERS},
    {1000, 1110, HELP_PAGE_SERVERS},
    {1000, 1112, HELP_PAGE_SERVERS},
    {1000, 1200, HELP_PAGE_PATHS},
    {1000, 1202, HELP_PAGE_PATHS},
    {1000, 1205, HELP_PAGE_PATHS},
    {1000, 1300, HELP_PAGE_OPTIONS},
    {1000, 1500, HELP_PAGE_LOGGING},

    {IDD_PRODINFO, 0, HELP_PRODINFO},
    {IDD_PRODINFO, DID_OK, HELP_PRODINFO},
    {1600, 0, HELP_SERVERLIST},
    {1600, DID_OK, HELP_SERVERLIST},
    {1700, 0, HELP_SERVER},
    {1700, DID_OK, HELP_SERVER},
};

bool inRange(std::uint32_t control, std::uint32_t first, std::uint32_t last) {
    return control >= first && control <= last;
}

// Rows the table would need one by one: every control of a notebook page.
std::uint32_t pageRangePanel(ScreenWindow window, std::uint32_t control) {
    if (window != 1000)
        return 0;
    if (inRange(control, 1302, 1316))
        return HELP_PAGE_OPTIONS;
    if (inRange(control, 1502, 1506))
        return HELP_PAGE_LOGGING;
    return 0;
}

} // namespace

std::uint32_t helpPanelFor(ScreenWindow window, std::uint32_t control) {
    std::uint32_t general = 0;
    for (const HelpRow& row : HELP_TABLE) {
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
