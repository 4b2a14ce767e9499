#include "crawl/changereport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "crawl/job.h"
#include "crawl/statefolder.h"
#include "engine/log.h"
#include "engine/reply.h"

namespace {

constexpr const char* CHANGE_NAMES[ITEM_CHANGES] = {"new",  "changed", "unchanged",
                                                    "gone", "refused", "failed"};

// Where the lines go until the report is whole. Its name is no report's, so
// one a run cut short left behind is never taken for one, and the next
// report begun writes over it.
constexpr const char* PARTIAL_NAME = "changes.jsonl.part";
constexpr std::string_view REPORT_PREFIX = "changes-";
constexpr std::string_view REPORT_SUFFIX = ".jsonl";
// YYYYMMDDTHHMMSSZ
constexpr std::size_t STAMP_LENGTH = 16;

const char* failureReason(ItemFetch fetched, FetchFailure failure) {
    switch (failure) {
    case FETCH_RESET:
        return "connection broken";
    case FETCH_CONNECT_TIMEOUT:
        return "connect time-out";
    case FETCH_NETWORK:
        return "network";
    case FETCH_TLS:
        return "TLS";
    case FETCH_WRITE:
        return "local file";
    case FETCH_DECODING:
        return "decoding";
    case FETCH_NO_FAILURE:
        break;
    }
    // Not an HTTP URL, no host, or a local name too long.
    return fetched == ITEM_FAILED ? "cannot be fetched" : "";
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A report's time and number (1 for the first of its second), by its name;
// none for any other name.
std::optional<std::tuple<std::string_view, std::uint64_t>> reportKey(std::string_view name) {
    if (!name.starts_with(REPORT_PREFIX) || !name.ends_with(REPORT_SUFFIX))
        return std::nullopt;
    name.remove_prefix(REPORT_PREFIX.size());
    name.remove_suffix(REPORT_SUFFIX.size());
    if (name.size() < STAMP_LENGTH)
        return std::nullopt;
    const std::string_view stamp = name.substr(0, STAMP_LENGTH);
    if (!allDigits(stamp.substr(0, 8)) || stamp[8] != 'T' || !allDigits(stamp.substr(9, 6)) ||
        stamp[15] != 'Z')
        return std::nullopt;
    const std::string_view rest = name.substr(STAMP_LENGTH);
    if (rest.empty())
        return std::tuple{stamp, 1};
    const std::string_view number = rest.substr(1);
    if (rest[0] != '-' || !allDigits(number) || number[0] == '0' || number.size() > 9)
        return std::nullopt;
    return std::tuple{stamp, std::stoull(std::string(number))};
}

std::string partialPath(const ChangeReport& report) {
    return report.folderPath + "/" + PARTIAL_NAME;
}

void noteWriteError(ChangeReport& report) {
    if (report.error == 0)
        report.error = errno != 0 ? errno : EIO;
}

// The free name for a report made now: a second report within one second
// is numbered, never put over the first.
std::string freeReportName(int folderFd) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[STAMP_LENGTH + 1];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = std::string(REPORT_PREFIX) + stamp;
    std::string name = base + std::string(REPORT_SUFFIX);
    struct stat existing;
    for (int n = 2; fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        name = base + "-" + std::to_string(n) + std::string(REPORT_SUFFIX);
    return name;
}

// The partial file made whole and put in place as `name`; 0, or an errno.
int putInPlace(ChangeReport& report, const std::string& name) {
    if (std::fflush(report.file) != 0 || fsync(fileno(report.file)) != 0)
        noteWriteError(report);
    if (std::fclose(report.file) != 0)
        noteWriteError(report);
    report.file = nullptr;
    if (report.error == 0 &&
        renameat(report.folderFd, PARTIAL_NAME, report.folderFd, name.c_str()) != 0)
        noteWriteError(report);
    if (report.error != 0)
        unlinkat(report.folderFd, PARTIAL_NAME, 0);
    return report.error;
}

// A report that cannot be removed stays: it harms nothing, and the next
// report tries again.
void removeOldReports(int folderFd) {
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : reportsBeyond(names, CHANGE_REPORTS_KEPT))
        unlinkat(folderFd, name.c_str(), 0);
}

void dropReport(ChangeReport& report) {
    if (report.file != nullptr)
        std::fclose(report.file);
    report.file = nullptr;
    unlinkat(report.folderFd, PARTIAL_NAME, 0);
}

} // namespace

std::string changeLine(std::string_view url, ItemChange change, std::optional<int> status,
                       std::string_view reason) {
    // In the order a reader of the file expects them, not sorted.
    const nlohmann::ordered_json line = {
        {"url", std::string(url)},
        {"state", CHANGE_NAMES[static_cast<std::size_t>(change)]},
        {"status", status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr)},
        {"reason", reason.empty() ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json(std::string(reason))},
    };
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::vector<std::string> reportsBeyond(const std::vector<std::string>& names, std::size_t keep) {
    std::vector<std::pair<std::tuple<std::string_view, std::uint64_t>, const std::string*>> reports;
    for (const std::string& name : names) {
        if (const auto key = reportKey(name))
            reports.emplace_back(*key, &name);
    }
    std::vector<std::string> older;
    if (reports.size() <= keep)
        return older;
    std::sort(reports.begin(), reports.end());
    for (std::size_t i = 0; i < reports.size() - keep; ++i)
        older.push_back(*reports[i].second);
    return older;
}

void changeReportBegin(Job* job, const StateFolder& folder, bool resumed) {
    Journal* journal = job->journal;
    if (journal == nullptr || job->journalJob == 0 || journal->failed)
        return;
    // A first run over an empty copy has nothing to compare with.
    if (!resumed && !journalHoldsItems(journal))
        return;
    ChangeReport& report = job->changes;
    report.folderFd = folder.fd;
    report.folderPath = folder.path;
    const int fd = openat(folder.fd, PARTIAL_NAME,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    report.file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (report.file == nullptr) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        logWrite(job->log, LOG_NORMAL, "Can't write the change report '%s': %s!",
                 partialPath(report).c_str(), std::strerror(error));
        countFailed(job);
    }
}

void changeReportNote(Job* job, const UrlNode& node, UrlState state, std::string_view rule,
                      ItemFetch fetched, FetchFailure failure, const ReplyInfo& reply) {
    ChangeReport& report = job->changes;
    if (report.file == nullptr)
        return;
    std::optional<int> status;
    if (fetched == ITEM_REPLIED)
        status = reply.status;
    std::optional<ItemChange> change;
    std::string_view reason;
    if (state == UrlState::Refused) {
        change = ItemChange::Refused;
        reason = rule;
        status.reset();
    } else if (state == UrlState::Failed) {
        change = ItemChange::Failed;
        reason = failureReason(fetched, failure);
    } else if (status == 304) {
        change = ItemChange::Unchanged;
    } else if (status == 200 || status == 404 || status == 410) {
        const bool recorded = journalFindItem(job->journal, node.url).has_value();
        if (status == 200)
            change = recorded ? ItemChange::Changed : ItemChange::New;
        else if (recorded)
            change = ItemChange::Gone;
    }
    // A redirect, or another error reply, leaves the copy as it was: no
    // change to report.
    if (!change)
        return;
    ++report.counts[static_cast<std::size_t>(*change)];
    if (report.error != 0)
        return;
    const std::string line = changeLine(node.url, *change, status, reason);
    if (std::fwrite(line.data(), 1, line.size(), report.file) != line.size())
        noteWriteError(report);
}

void changeReportEnd(Job* job) {
    ChangeReport& report = job->changes;
    if (report.file == nullptr)
        return;
    // Items whose turn came after the journal failed were never looked up.
    // The journal's failure counts as the job's already.
    if (job->journal->failed) {
        dropReport(report);
        logWrite(job->log, LOG_NORMAL,
                 "Can't write the change report '%s': the journal failed during the job!",
                 partialPath(report).c_str());
        return;
    }
    const std::string name = freeReportName(report.folderFd);
    const int error = putInPlace(report, name);
    std::string counts = "Changes since the last run: ";
    for (std::size_t i = 0; i < ITEM_CHANGES; ++i)
        counts += (i > 0 ? ", " : "") + std::to_string(report.counts[i]) + " " + CHANGE_NAMES[i];
    if (error != 0) {
        logWrite(job->log, LOG_NORMAL, "%s.", counts.c_str());
        logWrite(job->log, LOG_NORMAL, "Can't write the change report '%s': %s!",
                 partialPath(report).c_str(), std::strerror(error));
        countFailed(job);
        return;
    }
    logWrite(job->log, LOG_NORMAL, "%s; listed in '%s'.", counts.c_str(),
             (report.folderPath + "/" + name).c_str());
    removeOldReports(report.folderFd);
}
