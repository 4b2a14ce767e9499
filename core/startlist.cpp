#include "core/startlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "core/settings.h"
#include "core/url.h"
#include "platform/readfile.h"

namespace {

constexpr std::size_t LIST_LINE_WIDTH = URL_WIDTH; // at most 499 characters a line

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The next line of a list file, its line feed included; false at the end.
// Lines of more than 499 characters go on as further lines; a CR before the
// LF is part of the line end, as in a text-mode read.
bool readListLine(std::FILE* file, char (&line)[LIST_LINE_WIDTH]) {
    std::size_t length = 0;
    int c = 0;
    while (length < LIST_LINE_WIDTH - 1 && (c = std::getc(file)) != EOF) {
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    return length > 0;
}

void report(StartList& list, const std::string& what) {
    std::fprintf(stderr, "quillomat: %s\n", what.c_str());
    list.failed = true;
}

std::string listFileFault(const char* doing, const std::string& path, int error) {
    return std::string("cannot ") + doing + " the list file \"" + path +
           "\": " + std::strerror(error);
}

void closeReading(StartList& list) {
    if (list.reading != nullptr)
        std::fclose(list.reading);
    list.reading = nullptr;
    list.readingPath.clear();
}

// The next URL as its source gives it, before it is normalised or compared
// with those handed out; none when every source has been read.
std::optional<std::string> nextText(StartList& list) {
    char line[LIST_LINE_WIDTH];
    for (;;) {
        if (list.reading != nullptr) {
            if (readListLine(list.reading, line)) {
                cleanListLine(line);
                if (line[0] != '\0')
                    return std::string(line);
                continue;
            }
            // What was read before the fault is run; the rest is lost, and said so.
            if (std::ferror(list.reading))
                report(list, listFileFault("read", list.readingPath, errno));
            closeReading(list);
        }
        if (list.next == list.sources.size())
            return std::nullopt;
        StartSource& source = list.sources[list.next++];
        if (!source.listFile)
            return std::move(source.text);
        list.reading = std::exchange(source.held, nullptr);
        if (list.reading == nullptr)
            list.reading = openToRead(source.text);
        if (list.reading == nullptr)
            report(list, listFileFault("open", source.text, errno));
        else
            list.readingPath = std::move(source.text);
    }
}

} // namespace

StartList::~StartList() {
    startListFree(*this);
}

void startListAddUrl(StartList& list, std::string_view url) {
    list.sources.push_back(StartSource{false, std::string(url), nullptr});
}

int startListAddFile(StartList& list, const std::string& path) {
    std::FILE* file = openToRead(path);
    if (file == nullptr)
        return 2;
    StartSource source{true, path, nullptr};
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        std::fclose(file);
    else
        source.held = file;
    list.sources.push_back(std::move(source));
    return 0;
}

bool startListAny(StartList& list) {
    if (!list.ahead)
        list.ahead = startListTake(list);
    return list.ahead.has_value();
}

std::optional<std::string> startListTake(StartList& list) {
    if (list.ahead)
        return std::exchange(list.ahead, std::nullopt);
    for (std::optional<std::string> text = nextText(list); text; text = nextText(list)) {
        std::string url = normalizeUrl(*text);
        std::string reason;
        switch (seenUrlsAdd(list.seen, url, reason)) {
        case SeenAdd::Added:
            return url;
        case SeenAdd::Known:
            break;
        case SeenAdd::Failed:
            // Going on could run a URL twice: the batch ends here instead.
            report(list, reason);
            closeReading(list);
            list.next = list.sources.size();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void startListFree(StartList& list) {
    closeReading(list);
    for (StartSource& source : list.sources)
        if (source.held != nullptr)
            std::fclose(source.held);
    list.sources.clear();
    list.sources.shrink_to_fit();
    list.next = 0;
    list.ahead.reset();
    seenUrlsClose(list.seen);
    list.failed = false;
}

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

bool listLineHolds(std::string_view url) {
    if (url.empty() || url.size() >= LIST_LINE_WIDTH || isBlank(url.front()) ||
        url.back() == '\r' || url.find_first_of(std::string_view(";\n\0", 3)) != url.npos)
        return false;
    return std::adjacent_find(url.begin(), url.end(),
                              [](char a, char b) { return isBlank(a) && isBlank(b); }) == url.end();
}
