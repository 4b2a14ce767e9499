// Control, menu, dialog and help identifiers of the user interface. The main
// window owns 100 to 299 and 1400 to 1499; the setup notebook and the server
// dialogs use 1000 to 1799 (apart from 1400); help panels are 2000 to 2010.
#pragma once

#include <cstdint>

// Frame window, its menu, accelerator table, icon and help table.
constexpr std::uint32_t ID_MAINWND = 100;

// Child controls of the main window's client.
constexpr std::uint32_t ID_URLFIELD = 200;
constexpr std::uint32_t ID_START = 201;
constexpr std::uint32_t ID_MSGLIST = 202;
constexpr std::uint32_t ID_STOP = 203;
constexpr std::uint32_t ID_STATUSLINE = 204;
constexpr std::uint32_t ID_SKIP = 205;

// Menu bar.
constexpr std::uint32_t IDM_FILE = 110;
constexpr std::uint32_t IDM_EXIT = 111;
constexpr std::uint32_t IDM_SETUP = 120;
constexpr std::uint32_t IDM_OPTIONS = 121;
constexpr std::uint32_t IDM_SERVERS = 122;
constexpr std::uint32_t IDM_HELPMENU = 130;
constexpr std::uint32_t IDM_PRODINFO = 131;
constexpr std::uint32_t IDM_GENERALHELP = 132;

// Standard dialog buttons.
constexpr std::uint32_t DID_OK = 1;
constexpr std::uint32_t DID_CANCEL = 2;

// Product-information dialog.
constexpr std::uint32_t IDD_PRODINFO = 1400;
constexpr std::uint32_t ID_PRODINFO_TITLE = 1401;
constexpr std::uint32_t ID_PRODINFO_CREDIT = 1402;

// Help panels.
constexpr std::uint32_t HELP_MAIN = 2000;
constexpr std::uint32_t HELP_SETUP = 2001;
constexpr std::uint32_t HELP_PRODINFO = 2002;
constexpr std::uint32_t HELP_FILEMENU = 2003;
constexpr std::uint32_t HELP_HELPMENU = 2004;
constexpr std::uint32_t HELP_PAGE_SERVERS = 2005;
constexpr std::uint32_t HELP_PAGE_PATHS = 2006;
constexpr std::uint32_t HELP_PAGE_OPTIONS = 2007;
constexpr std::uint32_t HELP_PAGE_LOGGING = 2008;
constexpr std::uint32_t HELP_SERVERLIST = 2009;
constexpr std::uint32_t HELP_SERVER = 2010;
constexpr std::uint32_t HELP_FIRST = 2000;
constexpr std::uint32_t HELP_LAST = 2010;
