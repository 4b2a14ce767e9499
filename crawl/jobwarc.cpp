/*
 * Opens one WARC series for each base path and records the exchanges of the jobs' fetches in it.
 * warcJobStart finds or opens the series and sets the job's `warc`; jobWireRecorder builds on that
 * and answers an empty recorder before it. The recorder leads each exchange back to recordExchange
 * with the job as context. The open series sit in one list under a lock until closeRunWarcs, and
 * jobs hold plain pointers into it.
 */
#include "crawl/jobwarc.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/version.h"
#include "crawl/job.h"
#include "crawl/jobjournal.h"
#include "crawl/jobstatus.h"
#include "crawl/warcseries.h"
#include "engine/fetchrecord.h"
#include "engine/log.h"

struct RunWarc {
    RunWarc() = default;
    RunWarc(const RunWarc&) = delete;
    RunWarc& operator=(const RunWarc&) = delete;
    ~RunWarc() {
        warcSeriesClose(series);
        if (spoolDir >= 0)
            close(spoolDir);
    }

    std::string base;
    WarcSeries* series = nullptr;
    std::string refusal; // why there is no series
    int spoolDir = -1;   // where a long reply waits to be recorded: the series' folder
    // Shared by the jobs of the series and set at the first exchange that can't be written; later
    // ones are then dropped at once.
    std::atomic<bool> failed = false;
};

namespace {

std::mutex runWarcsLock;
// Held by pointer, so that an entry keeps its address, which `Job::warc` holds, when the list
// grows.
std::vector<std::unique_ptr<RunWarc>> runWarcs;

// Needs `warcFile` to be set. An entry whose series could not be opened stays listed too, so a
// later job with the same base gets the same refusal without another attempt.
RunWarc& runWarcFor(const Settings& settings) {
    const std::string& base = *settings.web.warcFile;
    std::lock_guard guard(runWarcsLock);
    for (const auto& open : runWarcs) {
        if (open->base == base)
            return *open;
    }
    RunWarc& warc = *runWarcs.emplace_back(std::make_unique<RunWarc>());
    warc.base = base;
    // The options that decide what is fetched and how it is asked for.
    const WebSettings& web = settings.web;
    const std::string options = admittingOptions(settings) + " -N" +
                                std::to_string(web.connections) + " -U" +
                                ((settings.flags & OPT_MODIFIED_ONLY) != 0 ? "+" : "-");
    warc.series = warcSeriesOpen(base, std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION, options,
                                 warc.refusal);
    if (warc.series != nullptr) {
        const std::filesystem::path folder = std::filesystem::path(base).parent_path();
        // A base of "out/site" opens "out"; a bare "site" has no parent path and opens ".".
        warc.spoolDir =
            open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return warc;
}

void recordExchange(void* context, FetchRecord& fetch, const WireEnd& end) {
    auto* job = static_cast<Job*>(context);
    RunWarc* warc = job->warc;
    if (warc->failed)
        return;
    WireCapture& wire = fetch.wire;
    WarcExchange exchange;
    exchange.targetUri = std::move(wire.target);
    exchange.ipAddress = std::move(wire.peer);
    exchange.date = std::move(wire.date);
    exchange.request = std::move(wire.request);
    // Bytes that never made a reply's head are no response a reader could take.
    if (end.status != 0) {
        exchange.responseMemory = std::move(wire.memory);
        exchange.responseFd = wire.spoolFd;
        exchange.responseSize = wire.size;
    }
    exchange.revisit = end.status == 304;
    exchange.truncated = end.truncated;
    std::string reason;
    // The exchange lets one thread alone name the failure and count it, even when several fail
    // together.
    if (warcSeriesRecord(warc->series, exchange, reason) != 0 && !warc->failed.exchange(true)) {
        logWrite(fetch.log, LOG_NORMAL, "%s", reason.c_str());
        logWrite(fetch.log, LOG_NORMAL, "Going on without the WARC files.");
        countFailed(job);
    }
}

} // namespace

void warcJobStart(Job* job) {
    if (!job->settings->web.warcFile)
        return;
    RunWarc& warc = runWarcFor(*job->settings);
    if (warc.series == nullptr) {
        logWrite(job->log, LOG_NORMAL, "%s", warc.refusal.c_str());
        logWrite(job->log, LOG_NORMAL, "Going on without the WARC files.");
        countFailed(job);
        return;
    }
    job->warc = &warc;
    // After `job->warc` is set, since jobWireRecorder reads it.
    job->fetch.recorder = jobWireRecorder(job);
}

WireRecorder jobWireRecorder(Job* job) {
    if (job->warc == nullptr)
        return {};
    return {recordExchange, job, job->warc->spoolDir};
}

void closeRunWarcs() {
    std::lock_guard guard(runWarcsLock);
    runWarcs.clear();
}
