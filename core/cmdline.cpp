#include "core/cmdline.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::size_t LIST_LINE_WIDTH = URL_WIDTH; // at most 499 characters a line

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void setScope(Settings& settings, std::uint32_t scope) {
    settings.flags = (settings.flags & ~OPT_SCOPE_MASK) | scope | OPT_FOLLOW_LINKS;
}

// "-X", "-X+", "-X-" and "-Xa" for an option with an "any server" companion bit.
bool applyPair(char form, std::uint32_t& flags, std::uint32_t bit, std::uint32_t anyServer) {
    switch (form) {
    case '\0':
    case '+':
        flags = (flags | bit) & ~anyServer;
        return true;
    case '-':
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
        flags &= ~bit;
        return true;
    }
    if (rest[0] < '0' || rest[0] > '9')
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    if (value == 0)
        return false;
    flags |= bit;
    limit = static_cast<std::uint32_t>(value);
    return true;
}

bool applyOption(std::string_view arg, Settings& settings) {
    if (arg.size() < 2)
        return false;
    std::string_view rest = arg.substr(2);
    char form = rest.empty() ? '\0' : rest[0];
    switch (arg[1]) {
    case 'A':
    case 'a':
        return applyPair(form, settings.flags, OPT_APPLETS, OPT_APPLETS_ANY_SERVER);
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
    case 'I':
    case 'i':
        return applyPair(form, settings.flags, OPT_IMAGES, OPT_IMAGES_ANY_SERVER);
    case 'L':
    case 'l':
        switch (form) {
        case '-':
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
        default:
            return false;
        }
    case 'S':
    case 's':
        return applyLimit(rest, settings.flags, OPT_MAX_SIZE, settings.maxSize);
    case 'T':
    case 't':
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
    default:
        return false;
    }
}

void addListLine(char* line, UrlList& list) {
    cleanListLine(line);
    if (line[0] != '\0')
        urlListAdd(list, line, 1);
}

} // namespace

char* cleanListLine(char* line) {
    const char* from = line;
    while (isBlank(*from))
        ++from;
    char* to = line;
    bool afterBlank = false;
    while (*from != '\0' && *from != '\n' && *from != ';') {
        char c = *from++;
        if (isBlank(c) && afterBlank)
            continue;
        afterBlank = isBlank(c);
        *to++ = c;
    }
    *to = '\0';
    return line;
}

int readUrlFile(const std::string& path, UrlList& list) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 2;
    // A directory opens on Linux but holds no lines: it is no list file either.
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return 2;
    }
    // Lines of more than 499 characters go on as further lines; a CR before the
    // LF is part of the line end, as in a text-mode read.
    char line[LIST_LINE_WIDTH];
    std::size_t length = 0;
    int c = std::getc(file);
    while (c != EOF) {
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n' || length == LIST_LINE_WIDTH - 1) {
            line[length] = '\0';
            addListLine(line, list);
            length = 0;
        }
        c = std::getc(file);
    }
    if (length > 0) {
        line[length] = '\0';
        addListLine(line, list);
    }
    std::fclose(file);
    return 0;
}

int parseCommandLine(int argc, char** argv, Settings& settings, UrlList& list) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.empty() && arg[0] == '@') {
            std::string path(arg.substr(1));
            if (readUrlFile(path, list) != 0) {
                std::fprintf(stderr, "quillomat: cannot open the list file \"%s\": %s\n",
                             path.c_str(), std::strerror(errno));
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            if (!applyOption(arg, settings)) {
                std::fprintf(stderr, "quillomat: malformed option \"%s\"\n", argv[i]);
                return 1;
            }
        } else {
            urlListAdd(list, arg, 1);
        }
    }
    return 0;
}
