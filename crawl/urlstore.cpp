#include "crawl/urlstore.h"

#include "crawl/job.h"
#include "crawl/journal.h"

namespace {

// A read of a journal that can no longer be written still answers: what it
// holds was committed whole.
bool holds(void* context, std::string_view normalUrl) {
    const Job* job = static_cast<const Job*>(context);
    return journalUrlState(job->journal, job->journalJob, normalUrl).has_value();
}

void queued(void* context,
            const std::function<bool(std::string_view normalUrl, std::uint32_t depth)>& take) {
    const Job* job = static_cast<const Job*>(context);
    journalEachUnfinished(job->journal, job->journalJob,
                          [&](const JournalUrl& url) { return take(url.url, url.depth); });
}

} // namespace

void keepUrlsInJournal(Job* job) {
    job->urlStore = UrlStore{holds, queued, job};
    urlListKeepIn(job->urls, &job->urlStore);
}
