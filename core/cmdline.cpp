/*
 * Turns the argument vector into changes to Settings and entries in the start list. The arguments
 * are walked once from left to right; a dash argument goes to applyOption, which picks a case by
 * letter and hands the rest of the text to a helper for that shape of option: a flag pair, a
 * limit, a setting or a bounded number. Changes take effect as they are read, so a later option
 * overrides an earlier one, and those made before a failure stay in the record. Settings must
 * therefore hold the profile's values before parsing starts, or loading them would undo the
 * options.
 */
#include "core/cmdline.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/version.h"
#include "platform/readfile.h"
#include "platform/text.h"

namespace {

// The '=' belongs to the prefix: a bare "--export-list" does not match, goes on to applyOption and
// is refused there, because '-' is no option letter.
constexpr std::string_view EXPORT_LIST_OPTION = "--export-list=";

// Clears the whole scope field before setting the new value, so of "-Ls -La" the last one wins
// instead of both being merged. Link following is switched on too, so a scope given after "-L-"
// makes the run follow links again.
void setScope(Settings& settings, std::uint32_t scope) {
    settings.flags = (settings.flags & ~OPT_SCOPE_MASK) | scope | OPT_FOLLOW_LINKS;
}

// "-X", "-X+", "-X-" and "-Xa" for an option with an "any server" companion bit.
bool applyPair(char form, std::uint32_t& flags, std::uint32_t bit, std::uint32_t anyServer) {
    switch (form) {
    case '\0':
    case '+':
        // The plain form also drops the companion bit: "-Ia -I" ends with images from the page's
        // server only.
        flags = (flags | bit) & ~anyServer;
        return true;
    case '-':
        // Both bits go together, so the "any server" bit is never left set without the bit it
        // widens.
        flags &= ~(bit | anyServer);
        return true;
    case 'a':
        flags |= bit | anyServer;
        return true;
    default:
        return false;
    }
}

// "-X-" clears `bit`; "-X<digits>" sets it with the value of the leading digits,
// which must not be 0. Values beyond 32 bits are taken as the largest one.
bool applyLimit(std::string_view rest, std::uint32_t& flags, std::uint32_t bit,
                std::uint32_t& limit) {
    if (rest.empty())
        return false;
    if (rest[0] == '-') {
        // Only the bit is cleared; the limit keeps its old number.
        flags &= ~bit;
        return true;
    }
    if (rest[0] < '0' || rest[0] > '9')
        return false;
    // 64 bits leave room for one more digit after the cap below: 4294967295 * 10 + 9 is
    // 42949672959, which would wrap in 32 bits.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        // Capped at every digit rather than once after the loop, so a digit string of any length
        // cannot overflow. "4294967296" becomes 4294967295 at its last digit.
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    // Tested before anything is stored, so a refused "-D0" leaves both the bit and the limit as
    // they were.
    if (value == 0)
        return false;
    flags |= bit;
    limit = static_cast<std::uint32_t>(value);
    return true;
}

// "-X" or "-X+" sets `field` to `on`, "-X-" to 0, and "-Xa" to `any` where
// the option has an "any server" form (`any` not 0).
bool applySetting(char form, std::uint32_t& field, std::uint32_t on, std::uint32_t any) {
    switch (form) {
    case '\0':
    case '+':
        field = on;
        return true;
    case '-':
        field = 0;
        return true;
    case 'a':
        // An option without an "any server" form passes 0 here, which makes its "a" form
        // malformed, as with "-Ra".
        if (any == 0)
            return false;
        field = any;
        return true;
    default:
        return false;
    }
}

// "-X<digits>" with nothing after the digits, within low..high.
bool applyNumber(std::string_view digits, std::uint32_t& field, std::uint32_t low,
                 std::uint32_t high, std::string& why) {
    // The field is written only after the number has passed, so a refused value leaves the earlier
    // setting alone. The message is built from the same limits as the check, so the two cannot
    // drift apart.
    std::optional<std::uint32_t> value = parseDecimal(digits, low, high);
    if (!value) {
        why = "expected a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    field = *value;
    return true;
}

// "-C" trusts the system's certificates alone, "-C-" verifies none, and
// "-C<file>" trusts the file's as well; a file that cannot be read now would
// fail every secure request of the run.
bool applyCertificates(std::string_view rest, WebSettings& web, std::string& why) {
    // Only verification is switched off; a certificate file already set stays in the record.
    if (rest == "-") {
        web.verify = 0;
        return true;
    }
    if (rest.empty()) {
        web.verify = 1;
        web.caFile.reset();
        return true;
    }
    std::string path(rest);
    // Opened only to find out now whether it can be read, and closed again at once; just the path
    // is kept. On failure the web settings are untouched.
    std::FILE* file = openToRead(path);
    if (file == nullptr) {
        why = "cannot read the certificate file: " + std::string(std::strerror(errno));
        return false;
    }
    std::fclose(file);
    web.verify = 1;
    web.caFile = path;
    return true;
}

// Applies one option; false when it is malformed, with `why` naming the
// fault when there is more to say than that.
bool applyOption(std::string_view arg, Settings& settings, std::string& why) {
    // A lone "-" has no letter to look at. With two characters or more, the substr below is valid
    // and gives an empty view for a bare "-X".
    if (arg.size() < 2)
        return false;
    std::string_view rest = arg.substr(2);
    // '\0' stands for "nothing after the letter", so the helpers can switch on one character
    // without testing for an empty rest.
    char form = rest.empty() ? '\0' : rest[0];
    WebSettings& web = settings.web;
    switch (arg[1]) {
    case 'A':
    case 'a':
        return applyPair(form, settings.flags, OPT_APPLETS, OPT_APPLETS_ANY_SERVER);
    case 'C':
    case 'c':
        return applyCertificates(rest, web, why);
    case 'D':
    case 'd':
        return applyLimit(rest, settings.flags, OPT_MAX_DEPTH, settings.maxDepth);
    case 'E':
    case 'e':
        if (rest.empty())
            settings.extensions.reset();
        else
            settings.extensions = std::string(rest);
        return true;
    case 'G':
    case 'g':
        // The file is joined to the letter; "-G-" writes none this run.
        if (rest.empty()) {
            // Unlike "-E" or "-T", the bare letter has no meaning of its own here, so it is
            // refused with a hint.
            why = "expected the name of the WARC files joined to the letter, as in -Gcrawl";
            return false;
        }
        if (rest == "-")
            web.warcFile.reset();
        else
            web.warcFile = std::string(rest);
        return true;
    case 'I':
    case 'i':
        return applyPair(form, settings.flags, OPT_IMAGES, OPT_IMAGES_ANY_SERVER);
    case 'K':
    case 'k':
        // Handled ahead of applySetting, which knows no "l" form. The 0 passed to it below makes
        // "-Ka" malformed.
        if (form == 'l') {
            web.convert = CONVERT_LINUX_NAMES;
            return true;
        }
        return applySetting(form, web.convert, CONVERT_PORTABLE_NAMES, 0);
    case 'L':
    case 'l':
        switch (form) {
        case '-':
            // The scope bits stay as they are; only the following of links is switched off.
            settings.flags &= ~OPT_FOLLOW_LINKS;
            return true;
        case 's':
            setScope(settings, SCOPE_SAME_SERVER);
            return true;
        case 'd':
            setScope(settings, SCOPE_NO_CLIMB);
            return true;
        case 'a':
            setScope(settings, SCOPE_ALL);
            return true;
        // A bare "-L" and "-L+" end here as well: this option has no default scope to fall back
        // on.
        default:
            return false;
        }
    case 'N':
    case 'n':
        // "-N-" is another spelling of "-N0"; it is caught here because applyNumber takes digits
        // only.
        if (rest == "-") {
            web.connections = 0;
            return true;
        }
        return applyNumber(rest, web.connections, 0, WEB_CONNECTIONS_MAX, why);
    case 'O':
    case 'o':
        return applyNumber(rest, web.timeout, WEB_TIMEOUT_MIN, WEB_TIMEOUT_MAX, why);
    case 'P':
    case 'p':
        return applySetting(form, web.requisites, REQUISITES_PAGE_SERVER, REQUISITES_ANY_SERVER);
    case 'R':
    case 'r':
        return applySetting(form, web.robots, 1, 0);
    case 'S':
    case 's':
        return applyLimit(rest, settings.flags, OPT_MAX_SIZE, settings.maxSize);
    case 'T':
    case 't':
        // A bare "-T" stores an empty string, not none, and so replaces a directory taken from the
        // profile.
        settings.dataPath = std::string(rest);
        return true;
    case 'U':
    case 'u':
        if (form == '\0' || form == '+')
            settings.flags |= OPT_MODIFIED_ONLY;
        else if (form == '-')
            settings.flags &= ~OPT_MODIFIED_ONLY;
        else
            return false;
        return true;
    case 'W':
    case 'w':
        return applyNumber(rest, web.wait, 0, WEB_WAIT_MAX, why);
    case 'Y':
    case 'y':
        if (rest == "-") {
            web.retries = 0;
            return true;
        }
        return applyNumber(rest, web.retries, 0, WEB_RETRIES_MAX, why);
    case 'Z':
    case 'z':
        // Takes no suffix at all, so even "-Z-" is malformed.
        if (!rest.empty())
            return false;
        settings.startAfresh = true;
        return true;
    default:
        return false;
    }
}

// The option table in brief, for --help.
constexpr const char* USAGE =
    "Usage: quillomat [option | URL | @listfile] ...\n"
    "Start URLs, given here or in list files, are fetched as a batch and the program\n"
    "ends by itself; without them the main window opens. Options change the settings\n"
    "for this run only; the option letter may be given in either case.\n"
    "  -A -A+ -Aa -A-    applets and embedded objects: page's server, any server, none\n"
    "  -Cfile -C -C-     trust the certificates in file besides the system's;\n"
    "                    the system's only; do not verify certificates\n"
    "  -Dn -D-           scan pages only above link depth n (n >= 1); no depth limit\n"
    "  -Elist -E         follow only links with these extensions; any extension\n"
    "  -Gfile -G-        record every request and reply in WARC files\n"
    "                    file-00001.warc.gz, ... (and a CDXJ index beside each);\n"
    "                    write none this run\n"
    "  -I -I+ -Ia -I-    inline images: page's server, any server, none\n"
    "  -K -K+ -Kl -K-    convert links for offline use, storing portable names\n"
    "                    (which every file system takes) or Linux names; do not\n"
    "  -Ls -Ld -La -L-   follow links on the start server, below the start\n"
    "                    directory, everywhere; follow none\n"
    "  -Nn -N-           fetch up to n items of a server at once, 4n of several,\n"
    "                    over persistent HTTP/1.1 connections\n"
    "                    (n 1 to 16, default 4); -N0 and -N-: the classic mode,\n"
    "                    one new HTTP/1.0 connection per item\n"
    "  -On               time-out of n seconds (1 to 3600)\n"
    "  -P -P+ -Pa -P-    page requisites: page's server, any server, none\n"
    "  -R -R+ -R-        obey robots.txt; do not\n"
    "  -Sn -S-           skip items larger than n bytes (n >= 1); no size limit\n"
    "  -Tdir             store retrieved files under dir (-T: the current directory)\n"
    "  -U -U+ -U-        retrieve only items modified since the stored copy; all\n"
    "  -Wn               wait n ms between two requests to one server (0 to 600000)\n"
    "  -Yn -Y-           retry a failed item up to n times after the first attempt\n"
    "                    (n 0 to 10, default 2); -Y0 and -Y-: no retries\n"
    "  -Z                start every job afresh, not where its last run left it\n"
    "  --export-list=file\n"
    "                    crawl nothing: write the URL lists of the start URLs'\n"
    "                    last jobs in the data directory's journal to file\n"
    "                    (- for standard output) as a list file\n"
    "  --help            show this text\n"
    "  --version         show the program's name and version\n"
    "Exit codes:\n"
    "  0                 success; also after Ctrl+C when nothing had failed\n"
    "  1                 malformed option\n"
    "  2                 list file cannot be opened; with --export-list, the file\n"
    "                    cannot be written or no start URL's job was found\n"
    "  3                 a start URL failed, or an item failed for a network, TLS,\n"
    "                    write or decoding reason (after Ctrl+C too), or the data\n"
    "                    directory's journal or the WARC files could not be used;\n"
    "                    an error reply to a followed link, a robots.txt or size\n"
    "                    refusal and Skip are no failure\n"
    "  128+n             ended by signal n (143 for SIGTERM, 129 for SIGHUP)\n";

} // namespace

int parseCommandLine(int argc, char** argv, Settings& settings, StartList& list) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.empty() && arg[0] == '@') {
            std::string path(arg.substr(1));
            // The message below relies on errno still holding the reason for the failed open, so
            // no call that may change it belongs in between.
            if (startListAddFile(list, path) != 0) {
                std::fprintf(stderr, "quillomat: cannot open the list file \"%s\": %s\n",
                             path.c_str(), std::strerror(errno));
                return 2;
            }
        } else if (arg == "--help") {
            // Answered at the point where it is met: "-D0 --help" fails with 1 at the first
            // argument, while "--help -D0" prints the text and never looks at the second. The long
            // options must be tested before the general '-' branch, which would refuse them.
            std::fputs(USAGE, stdout);
            return CMDLINE_ANSWERED;
        } else if (arg == "--version") {
            std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
            return CMDLINE_ANSWERED;
        } else if (arg.starts_with(EXPORT_LIST_OPTION)) {
            const std::string_view file = arg.substr(EXPORT_LIST_OPTION.size());
            // Only an empty name is refused; "-" passes as a name and is stored like one.
            if (file.empty()) {
                std::fprintf(stderr, "quillomat: malformed option \"%s\": expected a file name\n",
                             argv[i]);
                return 1;
            }
            settings.exportList = std::string(file);
        } else if (!arg.empty() && arg[0] == '-') {
            // Made anew for each option, so an empty `why` after a failure means that there is
            // nothing to add to "malformed option".
            std::string why;
            if (!applyOption(arg, settings, why)) {
                if (why.empty())
                    std::fprintf(stderr, "quillomat: malformed option \"%s\"\n", argv[i]);
                else
                    std::fprintf(stderr, "quillomat: malformed option \"%s\": %s\n", argv[i],
                                 why.c_str());
                return 1;
            }
        } else {
            // Whatever starts with neither '@' nor '-' is taken as a start URL, an empty argument
            // included; its form is not checked here.
            startListAddUrl(list, arg);
        }
    }
    return 0;
}
