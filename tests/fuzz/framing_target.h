// The framing target: a reply on a persistent connection, whatever its
// bytes, is read without overrun, and where the body ends does not depend on
// how the receives split the bytes, as long as the connection stays usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/readfile.h"
#include "tests/fuzz/targets.h"

namespace fuzzdetail {

inline std::string fileText(const std::string& path) {
    std::string text;
    readWholeFile(path, text);
    return text;
}

struct FramedRun {
    int result;
    ReplyInfo reply;
    std::optional<std::string> body;
};

inline FramedRun receiveFramed(const std::string& wire, std::size_t piece, bool limit) {
    const std::string dir = scratchDir() + "/framing";
    const std::string item = dir + "/item";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir, ignored);

    Settings settings{};
    settings.web.connections = 1;
    if (limit) {
        settings.flags |= OPT_MAX_SIZE;
        settings.maxSize = 100;
    }
    FetchRecord fetch;
    fetch.settings = &settings;
    FramedRun run{};
    run.reply.localPath = item;
    MemorySource source{wire};
    source.piece = piece;
    run.result = receiveReply(memorySource(source), &fetch, run.reply);
    FUZZ_CHECK(run.result == 0 || run.result == 1);
    FUZZ_CHECK(source.at <= wire.size());
    if (std::filesystem::exists(item, ignored)) {
        run.body = fileText(item);
        FUZZ_CHECK(run.body->size() <= wire.size());
    }
    // A connection kept for the next request has its reply read whole.
    if (run.reply.keepConnection) {
        FUZZ_CHECK(run.result == 0);
        FUZZ_CHECK(run.reply.status == 200 || !run.body.has_value());
    }
    return run;
}

} // namespace fuzzdetail

// The first byte chooses the size of the pieces and, by its top bit, the size
// limit; the rest is what the server sends.
inline int fuzzFraming(const uint8_t* data, size_t size) {
    using namespace fuzzdetail;
    if (size == 0)
        return 0;
    const bool limit = (data[0] & 0x80) != 0;
    const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    const FramedRun whole = receiveFramed(wire, std::string::npos, limit);
    const FramedRun split = receiveFramed(wire, 1 + (data[0] & 0x0F), limit);
    if (whole.reply.keepConnection && split.reply.keepConnection) {
        FUZZ_CHECK(whole.reply.status == split.reply.status);
        FUZZ_CHECK(whole.body == split.body);
    }
    return 0;
}
