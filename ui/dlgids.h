// Control, menu, dialog, string and help identifiers of the user interface.
// The main window owns 100 to 299 and 1400 to 1499; the setup notebook and the
// server dialogs use 1000 to 1999 (apart from 1400); the notebook's tab texts
// are strings 100 to 105; help panels are 2000 to 2012.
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
constexpr std::uint32_t HELP_PAGE_WEB = 2011;
constexpr std::uint32_t HELP_PAGE_REQUESTS = 2012;
constexpr std::uint32_t HELP_FIRST = 2000;
constexpr std::uint32_t HELP_LAST = 2012;

// Setup dialog and its notebook.
constexpr std::uint32_t IDD_SETUP = 1000;
constexpr std::uint32_t ID_NOTEBOOK = 1001;

// Servers page: proxy, its credentials and the mail address.
constexpr std::uint32_t IDD_PAGE_SERVERS = 1100;
constexpr std::uint32_t ID_PROXY_LABEL = 1101;
constexpr std::uint32_t ID_PROXY_HOST = 1102;
constexpr std::uint32_t ID_PROXY_ENABLE = 1103;
constexpr std::uint32_t ID_MAIL_LABEL = 1104;
constexpr std::uint32_t ID_MAIL_ADDRESS = 1105;
constexpr std::uint32_t ID_PROXY_PORT = 1106;
constexpr std::uint32_t ID_PORT_LABEL = 1107;
constexpr std::uint32_t ID_SERVERS_HELP = 1108;
constexpr std::uint32_t ID_PROXY_USER_LABEL = 1109;
constexpr std::uint32_t ID_PROXY_USER = 1110;
constexpr std::uint32_t ID_PROXY_PASSWORD_LABEL = 1111;
constexpr std::uint32_t ID_PROXY_PASSWORD = 1112;

// Paths page.
constexpr std::uint32_t IDD_PAGE_PATHS = 1200;
constexpr std::uint32_t ID_DATA_LABEL = 1201;
constexpr std::uint32_t ID_DATA_PATH = 1202;
constexpr std::uint32_t ID_PATHS_HELP = 1205;

// Options page: the retrieval policy.
constexpr std::uint32_t IDD_PAGE_OPTIONS = 1300;
constexpr std::uint32_t ID_RETRIEVED_GROUP = 1301;
constexpr std::uint32_t ID_FOLLOW_LINKS = 1302;
constexpr std::uint32_t ID_IMAGES = 1303;
constexpr std::uint32_t ID_SCOPE_SAME_SERVER = 1304;
constexpr std::uint32_t ID_MODIFIED_ONLY = 1305;
constexpr std::uint32_t ID_EXTENSIONS = 1306;
constexpr std::uint32_t ID_OPTIONS_HELP = 1307;
constexpr std::uint32_t ID_MAX_DEPTH_ON = 1308;
constexpr std::uint32_t ID_MAX_DEPTH = 1309;
constexpr std::uint32_t ID_MAX_SIZE_ON = 1310;
constexpr std::uint32_t ID_MAX_SIZE = 1311;
constexpr std::uint32_t ID_SCOPE_NO_CLIMB = 1312;
constexpr std::uint32_t ID_IMAGES_ANY_SERVER = 1313;
constexpr std::uint32_t ID_SCOPE_ALL = 1314;
constexpr std::uint32_t ID_APPLETS = 1315;
constexpr std::uint32_t ID_APPLETS_ANY_SERVER = 1316;
constexpr std::uint32_t ID_MAX_SIZE_UNIT = 1317;

// Logging page.
constexpr std::uint32_t IDD_PAGE_LOGGING = 1500;
constexpr std::uint32_t ID_LOG_LABEL = 1501;
constexpr std::uint32_t ID_LOG_PATH = 1502;
constexpr std::uint32_t ID_LOG_INFO = 1503;
constexpr std::uint32_t ID_LOG_REPLIES = 1504;
constexpr std::uint32_t ID_LOG_DEBUG = 1505;
constexpr std::uint32_t ID_LOGGING_HELP = 1506;
constexpr std::uint32_t ID_LOG_CONTENTS = 1507;

// Server settings dialog: the list of servers with credentials.
constexpr std::uint32_t IDD_SERVERLIST = 1600;
constexpr std::uint32_t ID_SERVER_LIST = 1601;
constexpr std::uint32_t ID_SERVER_NEW = 1602;
constexpr std::uint32_t ID_SERVER_CHANGE = 1603;
constexpr std::uint32_t ID_SERVER_DELETE = 1604;
constexpr std::uint32_t ID_SERVERLIST_HELP = 1605;

// Server dialog: one entry of the list.
constexpr std::uint32_t IDD_SERVER = 1700;
constexpr std::uint32_t ID_BASEURL_LABEL = 1701;
constexpr std::uint32_t ID_BASEURL = 1702;
constexpr std::uint32_t ID_USER_LABEL = 1703;
constexpr std::uint32_t ID_USER = 1704;
constexpr std::uint32_t ID_PASSWORD_LABEL = 1705;
constexpr std::uint32_t ID_PASSWORD = 1706;
constexpr std::uint32_t ID_SERVER_HELP = 1707;

// Web page: secure connections and what of the site is fetched.
constexpr std::uint32_t IDD_PAGE_WEB = 1800;
constexpr std::uint32_t ID_CA_LABEL = 1801;
constexpr std::uint32_t ID_CA_FILE = 1802;
constexpr std::uint32_t ID_CA_BROWSE = 1803;
constexpr std::uint32_t ID_VERIFY = 1804;
constexpr std::uint32_t ID_TIMEOUT_LABEL = 1805;
constexpr std::uint32_t ID_TIMEOUT = 1806;
constexpr std::uint32_t ID_TIMEOUT_UNIT = 1807;
constexpr std::uint32_t ID_REQUISITES_GROUP = 1808;
constexpr std::uint32_t ID_REQUISITES_NONE = 1809;
constexpr std::uint32_t ID_REQUISITES_PAGE_SERVER = 1810;
constexpr std::uint32_t ID_REQUISITES_ANY_SERVER = 1811;
constexpr std::uint32_t ID_CONVERT_GROUP = 1812;
constexpr std::uint32_t ID_ROBOTS = 1813;
constexpr std::uint32_t ID_WAIT_LABEL = 1814;
constexpr std::uint32_t ID_WAIT = 1815;
constexpr std::uint32_t ID_WAIT_UNIT = 1816;
constexpr std::uint32_t ID_CONVERT_NONE = 1817;
constexpr std::uint32_t ID_CONVERT_PORTABLE = 1818;
constexpr std::uint32_t ID_WEB_HELP = 1819;
constexpr std::uint32_t ID_CONVERT_LINUX = 1820;

// Requests page: how the items are asked for.
constexpr std::uint32_t IDD_PAGE_REQUESTS = 1900;
constexpr std::uint32_t ID_CONNECTIONS_LABEL = 1901;
constexpr std::uint32_t ID_CONNECTIONS = 1902;
constexpr std::uint32_t ID_CONNECTIONS_UNIT = 1903;
constexpr std::uint32_t ID_CONNECTIONS_NOTE = 1904;
constexpr std::uint32_t ID_RETRIES_LABEL = 1905;
constexpr std::uint32_t ID_RETRIES = 1906;
constexpr std::uint32_t ID_RETRIES_UNIT = 1907;
constexpr std::uint32_t ID_RETRIES_NOTE = 1908;
constexpr std::uint32_t ID_REQUESTS_HELP = 1909;
constexpr std::uint32_t ID_WARC_LABEL = 1910;
constexpr std::uint32_t ID_WARC_FILE = 1911;
constexpr std::uint32_t ID_WARC_NOTE = 1912;

// Tab texts of the notebook's pages (string table).
constexpr std::uint32_t IDS_TAB_SERVERS = 100;
constexpr std::uint32_t IDS_TAB_PATHS = 101;
constexpr std::uint32_t IDS_TAB_OPTIONS = 102;
constexpr std::uint32_t IDS_TAB_LOGGING = 103;
constexpr std::uint32_t IDS_TAB_WEB = 104;
constexpr std::uint32_t IDS_TAB_REQUESTS = 105;
