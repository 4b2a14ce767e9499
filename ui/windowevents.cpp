/*
 * Packs what a job reports into messages for one window: lines and statuses are copied out of the
 * job's memory, while the end is a plain send that carries no data.
 */
#include "ui/windowevents.h"

#include <cstring>

namespace {

// A status travels with its URL's text behind it, in place of the pointer
// into the job's list.
void pointStatusUrl(void* copy) {
    auto* status = static_cast<JobStatus*>(copy);
    status->url = reinterpret_cast<const char*>(status + 1);
}

class WindowEvents final : public JobEvents {
  public:
    explicit WindowEvents(WindowId window) : window_(window) {}

    void logLine(std::uint32_t, const char* line) override {
        windowPostCopy(window_, UM_LOGLINE, line, std::strlen(line) + 1);
    }

    // Builds one block, the JobStatus followed by the URL and its terminator, so a 40-character
    // URL adds 41 bytes to the struct's size. A block over 512 bytes goes to the heap instead of
    // the stack, and a null URL travels as empty text.
    void status(const JobStatus& status) override {
        const char* url = status.url != nullptr ? status.url : "";
        std::size_t length = std::strlen(url);
        std::size_t size = sizeof(JobStatus) + length + 1;
        alignas(JobStatus) char small[512];
        std::unique_ptr<char[]> large;
        char* copy = small;
        if (size > sizeof small) {
            large = std::make_unique<char[]>(size);
            copy = large.get();
        }
        std::memcpy(copy, &status, sizeof(JobStatus));
        std::memcpy(copy + sizeof(JobStatus), url, length + 1);
        pointStatusUrl(copy);
        windowPostCopy(window_, UM_STATUS, copy, size, CopyKeep::Latest, pointStatusUrl);
    }

    void jobDone() override { windowSend(window_, UM_JOBDONE, 0, 0); }

  private:
    WindowId window_;
};

} // namespace

std::unique_ptr<JobEvents> windowEvents(WindowId window) {
    return std::make_unique<WindowEvents>(window);
}
