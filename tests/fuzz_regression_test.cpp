// Every corpus input and every input that once broke a fuzz target, replayed through
// the same target bodies in the normal test binary, so that the sanitizer
// build of the suite checks them on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/readfile.h"
#include "tests/fuzz/chunked_target.h"
#include "tests/fuzz/contentcoding_target.h"
#include "tests/fuzz/convert_target.h"
#include "tests/fuzz/framing_target.h"
#include "tests/fuzz/htmlreader_targets.h"
#include "tests/fuzz/proxyreply_target.h"
#include "tests/fuzz/requisitescan_target.h"
#include "tests/fuzz/retryafter_target.h"
#include "tests/fuzz/robots_target.h"
#include "tests/fuzz/targets.h"
#include "tests/fuzz/validators_target.h"
#include "tests/fuzz/warcrecord_target.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

// Installed as the fuzz targets' failure hook. ADD_FAILURE is not fatal, so the replay goes on
// after a violated property and one run can report several of them.
void recordFailure(const char* what, int line) {
    ADD_FAILURE() << "property violated at targets.h:" << line << ": " << what;
}

// Runs the target once for each regular file directly in tests/fuzz/corpus/<name>; subdirectories
// are not entered. A directory that does not exist makes the iterator throw, which gtest reports
// as a failed test.
void replayCorpus(const std::string& name, Target target) {
    const std::filesystem::path dir =
        std::filesystem::path(QUILL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / name;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    }
    // The iterator gives files in no particular order; sorting makes the replay order the same on
    // every machine.
    std::sort(inputs.begin(), inputs.end());
    // An empty corpus would otherwise pass without testing anything. The assertion returns from
    // this function, so it has to come before the shared handler is set.
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << dir;
    // The handler is a global that all replays share, so it is set for the loop and cleared after
    // it.
    fuzzFailureHandler = recordFailure;
    for (const std::filesystem::path& input : inputs) {
        // Names the input file in any failure reported below, including those that come through
        // recordFailure.
        SCOPED_TRACE(input.filename().string());
        std::string text;
        readWholeFile(input.string(), text);
        // The copy drops the NUL that ends a std::string: for a 5-byte input, reading index 5 is
        // legal in the string but lies outside the vector's elements, where a sanitizer can notice
        // it.
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
    }
    fuzzFailureHandler = nullptr;
}

TEST(FuzzRegression, UrlInputsKeepTheirProperties) {
    replayCorpus("url", fuzzUrl);
}

// The directory name need not match the test's name, but it must be the one that belongs to the
// target.
TEST(FuzzRegression, PageInputsKeepTheirProperties) {
    replayCorpus("tagscan", fuzzTagScan);
}

TEST(FuzzRegression, ReplyInputsKeepTheirProperties) {
    replayCorpus("reply", fuzzReply);
}

TEST(FuzzRegression, ListFileInputsKeepTheirProperties) {
    replayCorpus("listfile", fuzzListFile);
}

TEST(FuzzRegression, ProfileInputsKeepTheirProperties) {
    replayCorpus("profile", fuzzProfile);
}

TEST(FuzzRegression, ChunkedInputsKeepTheirProperties) {
    replayCorpus("chunked", fuzzChunked);
}

TEST(FuzzRegression, FramingInputsKeepTheirProperties) {
    replayCorpus("framing", fuzzFraming);
}

TEST(FuzzRegression, RobotsInputsKeepTheirProperties) {
    replayCorpus("robots", fuzzRobots);
}

TEST(FuzzRegression, RetryAfterInputsKeepTheirProperties) {
    replayCorpus("retryafter", fuzzRetryAfter);
}

TEST(FuzzRegression, ValidatorInputsKeepTheirProperties) {
    replayCorpus("validators", fuzzValidators);
}

TEST(FuzzRegression, RequisiteScanInputsKeepTheirProperties) {
    replayCorpus("requisitescan", fuzzRequisiteScan);
}

TEST(FuzzRegression, ProxyReplyInputsKeepTheirProperties) {
    replayCorpus("proxyreply", fuzzProxyReply);
}

TEST(FuzzRegression, HtmlReaderInputsKeepTheirProperties) {
    replayCorpus("htmlreader", fuzzHtmlReader);
}

TEST(FuzzRegression, CssReaderInputsKeepTheirProperties) {
    replayCorpus("cssreader", fuzzCssReader);
}

TEST(FuzzRegression, ConvertInputsKeepTheirProperties) {
    replayCorpus("convert", fuzzConvert);
}

TEST(FuzzRegression, ContentCodingInputsKeepTheirProperties) {
    replayCorpus("contentcoding", fuzzContentCoding);
}

TEST(FuzzRegression, WarcRecordInputsKeepTheirProperties) {
    replayCorpus("warcrecord", fuzzWarcRecord);
}

} // namespace
