/*
 * Appends exchanges to a numbered series of gzip files in one folder, each with an index beside
 * it. Opening takes the lock, finds the highest number in use and begins the file after it.
 * Recording prepares the members outside the mutex, then under it rolls to a new file if the size
 * calls for one, writes request and response, and adds the index line. Closing syncs the file,
 * sorts its index and releases the lock. A failed write is kept in the series and refuses all
 * later records, while a failed read costs just its own exchange.
 */
#include "crawl/warcseries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "crawl/cdxj.h"
#include "crawl/warcexchange.h"
#include "engine/wirecapture.h"
#include "platform/readfile.h"
#include "platform/text.h"
#include "platform/writefile.h"

// Owned by the caller of warcSeriesOpen until warcSeriesClose. What recording changes is guarded
// by `mutex`; the paths, the name, `folderFd` and `lockFd` stay as opening set them.
struct WarcSeries {
    std::mutex mutex;
    std::string base;   // as given, for the lines that name the files
    std::string folder; // of the files, absolute: the run may change its directory
    std::string name;   // the base's last part, which the files' names begin with
    int folderFd = -1;
    int lockFd = -1;
    std::string software;
    std::string options;
    // Checked before a record is written, not during it, so a file can pass this size by its last
    // exchange.
    std::int64_t rollAt = WARC_ROLL_BYTES;
    // The file in hand.
    int number = 0;
    // -1 while no file is in hand, which is how finishFile knows there is nothing to finish.
    int warcFd = -1;
    int cdxjFd = -1;
    std::string warcName;
    std::string cdxjName;
    // Also the offset of the next write, so it must match the file's real length, after a failure
    // too.
    std::int64_t warcSize = 0;
    std::int64_t infoSize = 0; // of the warcinfo record: a file holding no more is not rolled
    std::int64_t cdxjSize = 0;
    // Once a write has failed, nothing more is written.
    int error = 0;
    std::string reason;
};

namespace {

constexpr std::string_view WARC_SUFFIX = ".warc.gz";
constexpr std::string_view CDXJ_SUFFIX = ".cdxj";
constexpr int NUMBER_DIGITS = 5;
// Names already taken past the highest number (a stray file of a crashed
// run) are stepped over this many times before the series gives up.
constexpr int CREATE_TRIES = 100;

// O_EXCL makes a name already taken fail with EEXIST instead of opening that file, and beginFile
// relies on this to step to the next number.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

std::string pathOf(const WarcSeries& series, const std::string& name) {
    return series.folder + "/" + name;
}

// The file's path as the user named the series.
std::string shownPath(const WarcSeries& series, const std::string& name) {
    // For the base "out/site" the name is "site", so "out/" is kept and put before the file's
    // name.
    return series.base.substr(0, series.base.size() - series.name.size()) + name;
}

std::string writeFailure(const std::string& path, int error) {
    return "Can't write the WARC file '" + path + "': " + std::strerror(error) + "!";
}

std::string numbered(const std::string& name, int number, std::string_view suffix) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%0*d", NUMBER_DIGITS, number);
    return name + digits + std::string(suffix);
}

// The number of a file of the series named `entry`, or 0.
int numberOf(std::string_view entry, const std::string& name) {
    // "site-00012.cdxj" gives 12 for the name "site". An index counts even without its WARC file,
    // so its number isn't taken again. The size is tested first, so that the hyphen's place
    // exists.
    if (!entry.starts_with(name) || entry.size() <= name.size() + 1 || entry[name.size()] != '-')
        return 0;
    entry.remove_prefix(name.size() + 1);
    for (std::string_view suffix : {WARC_SUFFIX, CDXJ_SUFFIX}) {
        if (entry.ends_with(suffix)) {
            const std::string_view digits = entry.substr(0, entry.size() - suffix.size());
            if (digits.size() < NUMBER_DIGITS)
                return 0;
            const auto number = parseDecimal(digits, 1, 1000000000);
            return number ? static_cast<int>(*number) : 0;
        }
    }
    return 0;
}

int highestNumber(const WarcSeries& series) {
    // closedir closes the descriptor it reads from, so it gets a duplicate and `folderFd` stays
    // open. On failure 0 is returned, and beginFile steps over the names in use.
    const int fd = dup(series.folderFd);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    int highest = 0;
    while (const dirent* entry = readdir(dir))
        highest = std::max(highest, numberOf(entry->d_name, series.name));
    closedir(dir);
    return highest;
}

// Writes all the bytes or returns an errno. `size` grows with each part that got through, so after
// a failure the caller must set it back. A write of 0 bytes counts as a full disk, or the loop
// would never end.
int writeAt(int fd, std::int64_t& size, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        size += written;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int poison(WarcSeries& series, int error, std::string reason) {
    series.error = error;
    series.reason = std::move(reason);
    return error;
}

// The index's lines in order, written whole over it.
void sortIndex(const WarcSeries& series) {
    const std::string path = pathOf(series, series.cdxjName);
    std::string text;
    if (!readWholeFile(path, text))
        return;
    // The lines are views into `text`, which must stay unchanged until `sorted` is built. Each
    // keeps its LF, and they sort by byte value.
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t lf = rest.find('\n');
        lines.push_back(rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1));
        rest.remove_prefix(lines.back().size());
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    sorted.reserve(text.size());
    for (std::string_view line : lines)
        sorted.append(line);
    // The unsorted index stays when this fails: every line still points right.
    replaceFile(path, sorted);
}

void finishFile(WarcSeries& series) {
    // Nothing is open when a roll failed to begin the next file; closing the series then comes
    // through here without harm.
    if (series.warcFd < 0)
        return;
    fdatasync(series.warcFd);
    close(series.warcFd);
    close(series.cdxjFd);
    series.warcFd = series.cdxjFd = -1;
    sortIndex(series);
}

// The next file of the series and its index, begun with the warcinfo record;
// none of them is left behind when that fails.
int beginFile(WarcSeries& series) {
    int fd = -1;
    // The number goes up before each try: with 12 the highest found, the first name tried ends in
    // 00013. Any error but EEXIST stops the search at once.
    for (int tries = 0; fd < 0 && tries < CREATE_TRIES; ++tries) {
        ++series.number;
        series.warcName = numbered(series.name, series.number, WARC_SUFFIX);
        fd = openat(series.folderFd, series.warcName.c_str(), CREATE_FLAGS, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        return poison(series, error, writeFailure(shownPath(series, series.warcName), error));
    }
    series.cdxjName = numbered(series.name, series.number, CDXJ_SUFFIX);
    const int cdxjFd = openat(series.folderFd, series.cdxjName.c_str(), CREATE_FLAGS, 0600);
    int error = cdxjFd < 0 ? errno : 0;
    std::string failedPath = shownPath(series, series.cdxjName);
    // On a roll these still hold the last file's lengths, and writeAt would start there.
    series.warcSize = series.cdxjSize = 0;
    if (error == 0) {
        const std::string info =
            warcinfoMember(series.warcName, wireDateNow(), series.software, series.options);
        error = info.empty() ? ENOMEM : writeAt(fd, series.warcSize, info);
        failedPath = shownPath(series, series.warcName);
    }
    if (error != 0) {
        close(fd);
        unlinkat(series.folderFd, series.warcName.c_str(), 0);
        if (cdxjFd >= 0) {
            close(cdxjFd);
            unlinkat(series.folderFd, series.cdxjName.c_str(), 0);
        }
        return poison(series, error, writeFailure(failedPath, error));
    }
    // Set only once both files exist and the warcinfo record is in, so the series never holds a
    // half-begun file.
    series.warcFd = fd;
    series.cdxjFd = cdxjFd;
    series.infoSize = series.warcSize;
    return 0;
}

// Takes a series opened only in part, as both descriptors start at -1. Closing `lockFd` lets
// another run in, so the files must be finished before.
void freeSeries(WarcSeries* series) {
    if (series->lockFd >= 0)
        close(series->lockFd);
    if (series->folderFd >= 0)
        close(series->folderFd);
    delete series;
}

// The lock is the flock, not the file's existence: the file stays behind after a run, and one left
// by a crash doesn't block the next, since the kernel drops the lock with the descriptor. LOCK_NB
// fails at once instead of waiting for the other run.
int lockSeries(WarcSeries& series, std::string& reason) {
    const std::string lockName = series.name + ".lock";
    int fd = openat(series.folderFd, lockName.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = openat(series.folderFd, lockName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        reason = writeFailure(shownPath(series, lockName), error);
        return error;
    }
    series.lockFd = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    reason = error == EWOULDBLOCK
                 ? "Can't use the WARC files '" + series.base + "': they are in use by another run!"
                 : "Can't lock the WARC files '" + series.base + "': " + std::strerror(error) + "!";
    return error;
}

} // namespace

WarcSeries* warcSeriesOpen(const std::string& base, const std::string& software,
                           const std::string& options, std::string& reason) {
    auto* series = new WarcSeries;
    std::error_code ignored;
    // If this fails the path is empty, and so is the name, which is refused below; a base ending
    // in a slash is refused the same way.
    const std::filesystem::path absolute = std::filesystem::absolute(base, ignored);
    series->base = base;
    series->folder = absolute.parent_path().string();
    series->name = absolute.filename().string();
    series->software = software;
    series->options = options;
    if (series->name.empty() || series->name == "." || series->name == "..") {
        reason = "Can't write the WARC files '" + base + "': " + std::strerror(EISDIR) + "!";
        freeSeries(series);
        return nullptr;
    }
    series->folderFd = open(series->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (series->folderFd < 0) {
        reason = writeFailure(numbered(series->base, 1, WARC_SUFFIX), errno);
        freeSeries(series);
        return nullptr;
    }
    if (lockSeries(*series, reason) != 0) {
        freeSeries(series);
        return nullptr;
    }
    // Read only after the lock is held, so no other run of this series can add a number meanwhile.
    series->number = highestNumber(*series);
    if (beginFile(*series) != 0) {
        reason = series->reason;
        freeSeries(series);
        return nullptr;
    }
    return series;
}

void warcSeriesRollAt(WarcSeries* series, std::int64_t bytes) {
    const std::lock_guard<std::mutex> hold(series->mutex);
    series->rollAt = bytes;
}

int warcSeriesRecord(WarcSeries* series, const WarcExchange& exchange, std::string& reason) {
    {
        const std::lock_guard<std::mutex> hold(series->mutex);
        // Spares the work of preparing records for a series that has failed; it is tested again
        // below, as another thread may fail in between.
        if (series->error != 0) {
            reason = series->reason;
            return series->error;
        }
    }
    // Digests and compression of what is in memory run in the calling thread
    // while others write.
    ExchangeRecords records;
    // Nothing has been written yet, so the series stays usable for other exchanges.
    if (const int error = prepareExchange(exchange, records)) {
        reason = "Can't read the reply of '" + exchange.targetUri +
                 "' to record it: " + std::strerror(error) + "!";
        return error;
    }

    const std::lock_guard<std::mutex> hold(series->mutex);
    // The second test keeps a limit below the warcinfo record's own size from rolling forever:
    // with 400 bytes of it and a limit of 100, a new file still takes one exchange before the next
    // roll.
    if (series->error == 0 && series->warcSize >= series->rollAt &&
        series->warcSize > series->infoSize) {
        finishFile(*series);
        // Its result is not needed here: a failure sets `error`, which is tested next.
        beginFile(*series);
    }
    if (series->error != 0) {
        reason = series->reason;
        return series->error;
    }
    WarcSeries& s = *series;
    const std::int64_t recordStart = s.warcSize;
    const std::int64_t indexStart = s.cdxjSize;
    int writeError = writeAt(s.warcFd, s.warcSize, records.requestMember);
    int readError = 0;
    std::string failedName = s.warcName;
    if (writeError == 0 && records.hasResponse) {
        // The index points at the response, not the request: if the file held 1000 bytes and the
        // request took 300, the offset is 1300.
        const std::int64_t offset = s.warcSize;
        if (!records.responseMember.empty()) {
            writeError = writeAt(s.warcFd, s.warcSize, records.responseMember);
        } else {
            // A spooled reply is deflated as it is written: it need not fit in memory.
            GzipMember member;
            // Each piece is written and cleared, so `out` stays small. A failed write comes back
            // through deflateResponse as its own result, so an error counts as a failed read only
            // while `writeError` is 0.
            const int error = deflateResponse(exchange, records, member, [&](std::string& out) {
                writeError = writeAt(s.warcFd, s.warcSize, out);
                out.clear();
                return writeError;
            });
            if (error != 0 && writeError == 0)
                readError = error;
        }
        // The index line comes last, so it never points at a record that is not whole.
        if (writeError == 0 && readError == 0) {
            CdxjEntry entry;
            entry.url = exchange.targetUri;
            entry.date = exchange.date;
            entry.mime = records.mediaType;
            entry.status = records.status;
            entry.digest = records.payloadDigest;
            entry.offset = offset;
            entry.length = s.warcSize - offset;
            entry.filename = s.warcName;
            writeError = writeAt(s.cdxjFd, s.cdxjSize, cdxjLine(entry));
            failedName = s.cdxjName;
        }
    }
    if (writeError == 0 && readError == 0)
        return 0;
    // Back to the last whole record, so that the files stay readable.
    ftruncate(s.warcFd, recordStart);
    // The size goes back with the file; otherwise the next pwrite would leave a gap of zeros.
    s.warcSize = recordStart;
    ftruncate(s.cdxjFd, indexStart);
    s.cdxjSize = indexStart;
    // Returned without poison: the reply couldn't be read, but the files can still be written.
    if (readError != 0) {
        reason = "Can't read the reply of '" + exchange.targetUri +
                 "' to record it: " + std::strerror(readError) + "!";
        return readError;
    }
    reason = writeFailure(shownPath(s, failedName), writeError);
    return poison(s, writeError, reason);
}

void warcSeriesClose(WarcSeries* series) {
    if (series == nullptr)
        return;
    {
        // The inner block releases the mutex before freeSeries deletes it; no other thread may
        // still be using the series by then.
        const std::lock_guard<std::mutex> hold(series->mutex);
        finishFile(*series);
    }
    freeSeries(series);
}
