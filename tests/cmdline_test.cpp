/*
 * Runs the command line parser on argument vectors and list files and checks its return value, the
 * settings it changed, the start URLs it collected and the text it printed. All tests but the last
 * share one fixture, whose parse() hands the parser a C-style argv and keeps what it wrote to
 * standard error. The settings and the list live on between the calls of one test, so a test that
 * parses repeatedly must put back what an earlier call changed. The last two tests leave the
 * parser aside and check how single lines of a list file are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/cmdline.h"
#include "core/version.h"
#include "tests/support/files.h"
#include "tests/support/start_urls.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Meaningless bits, both "any server" bits and the defaults, so that every
// unwanted change of another bit shows.
constexpr std::uint32_t BASE_FLAGS = 0x00F0011E;

// gtest builds a new object for each test, so state carries over between the parse() calls of one
// test but not from test to test.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("cmdline");
        // A fatal failure here makes gtest skip the test body, so no test writes its list files
        // relative to an empty path.
        ASSERT_FALSE(dir.empty());
        settings.flags = BASE_FLAGS;
        settings.maxDepth = 1;
        settings.extensions = "old";
    }
    void TearDown() override {
        startListFree(list);
        clearSettings(settings);
        fs::remove_all(dir);
    }

    // argv points into the strings of args, so the program name goes in before the first pointer
    // is taken; a later insert could move the strings. They die on return, so whatever the
    // settings and the list keep must be copies of their own. argc leaves out the closing null
    // pointer.
    int parse(std::vector<std::string> args) {
        args.insert(args.begin(), "quillomat");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        int result = parseCommandLine(static_cast<int>(args.size()), argv.data(), settings, list);
        // Replaced on each call, so errors holds the text of the latest parse alone.
        errors = ::testing::internal::GetCapturedStderr();
        return result;
    }
    std::string listFile(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        writeFile(path, text);
        return path;
    }
    std::vector<std::string> urls() { return takeAllStartUrls(list); }

    fs::path dir;
    Settings settings{};
    StartList list;
    std::string errors;
};

TEST_F(CommandLineTest, OptionsChangeOnlyTheirOwnFields) {
    const std::optional<std::string> old = "old";
    const std::optional<std::string> none;
    const struct {
        std::vector<std::string> args;
        int result;
        // The flags show which bits an option owns. Starting from 0x11E in the low bits, -A sets
        // 0x80 and clears 0x100, -Aa leaves both set and -A- clears both; -D sets 0x20 and -S sets
        // 0x40; -I clears 8, and -I- clears 4 as well. -Ld sets 0x20000000, -La 0x60000000, and
        // -Ls clears the two. -L- clears only 2, so the high bits set by -La survive it.
        std::uint32_t flags;
        // Digits are read up to the first other character: -D12abc gives 12, -d007 gives 7, and a
        // number too large stops at 0xFFFFFFFF. A value of 0 or no leading digit is an error that
        // leaves depth and flags alone. -D- drops the bit 0x20 but keeps the number, so -D7 -D-
        // ends with 7.
        std::uint32_t maxDepth;
        std::uint32_t maxSize;
        // Here none means that a bare -E took the old value away, while "old" means that no option
        // touched it.
        std::optional<std::string> extensions;
        // A bare -T stores an empty string, even over an earlier path; none means the option was
        // not given.
        std::optional<std::string> dataPath;
    } cases[] = {
        {{"-A"}, 0, 0x00F0009E, 1, 0, old, none},
        {{"-A+"}, 0, 0x00F0009E, 1, 0, old, none},
        {{"-a"}, 0, 0x00F0009E, 1, 0, old, none},
        {{"-Aaxyz"}, 0, 0x00F0019E, 1, 0, old, none},
        {{"-A-"}, 0, 0x00F0001E, 1, 0, old, none},
        {{"-AA"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-Ax"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-D5"}, 0, 0x00F0013E, 5, 0, old, none},
        {{"-D12abc"}, 0, 0x00F0013E, 12, 0, old, none},
        {{"-d007"}, 0, 0x00F0013E, 7, 0, old, none},
        {{"-D7", "-D-"}, 0, BASE_FLAGS, 7, 0, old, none},
        {{"-D3", "-D4"}, 0, 0x00F0013E, 4, 0, old, none},
        {{"-D99999999999"}, 0, 0x00F0013E, 0xFFFFFFFF, 0, old, none},
        {{"-D0"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-D00"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-D"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-Dx1"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-E"}, 0, BASE_FLAGS, 1, 0, none, none},
        {{"-Ehtml,htm"}, 0, BASE_FLAGS, 1, 0, "html,htm", none},
        {{"-e;x  y"}, 0, BASE_FLAGS, 1, 0, ";x  y", none},
        {{"-I"}, 0, 0x00F00116, 1, 0, old, none},
        {{"-I+"}, 0, 0x00F00116, 1, 0, old, none},
        {{"-Ia"}, 0, 0x00F0011E, 1, 0, old, none},
        {{"-I-"}, 0, 0x00F00112, 1, 0, old, none},
        {{"-IA"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-Ls"}, 0, 0x00F0011E, 1, 0, old, none},
        {{"-Ld"}, 0, 0x20F0011E, 1, 0, old, none},
        {{"-La"}, 0, 0x60F0011E, 1, 0, old, none},
        {{"-La", "-Ls"}, 0, 0x00F0011E, 1, 0, old, none},
        {{"-La", "-L-"}, 0, 0x60F0011C, 1, 0, old, none},
        {{"-L-", "-Ld"}, 0, 0x20F0011E, 1, 0, old, none},
        {{"-L"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-LA"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-L+"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-S100"}, 0, 0x00F0015E, 1, 100, old, none},
        {{"-S9", "-S-"}, 0, BASE_FLAGS, 1, 9, old, none},
        {{"-S0"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-S"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-T"}, 0, BASE_FLAGS, 1, 0, old, ""},
        {{"-T/data/dir"}, 0, BASE_FLAGS, 1, 0, old, "/data/dir"},
        {{"-T/a", "-t"}, 0, BASE_FLAGS, 1, 0, old, ""},
        {{"-U-"}, 0, 0x00F0010E, 1, 0, old, none},
        {{"-U-", "-U"}, 0, BASE_FLAGS, 1, 0, old, none},
        {{"-U-", "-U+x"}, 0, BASE_FLAGS, 1, 0, old, none},
        {{"-Ux"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-X"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"-"}, 1, BASE_FLAGS, 1, 0, old, none},
        {{"--"}, 1, BASE_FLAGS, 1, 0, old, none},
    };
    for (const auto& row : cases) {
        std::string trace;
        for (const std::string& arg : row.args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        // The rows share one Settings, so what the previous row changed has to go before the next
        // parse.
        settings.flags = BASE_FLAGS;
        settings.maxDepth = 1;
        settings.maxSize = 0;
        settings.extensions = "old";
        settings.dataPath.reset();
        EXPECT_EQ(parse(row.args), row.result);
        EXPECT_EQ(settings.flags, row.flags) << std::hex << settings.flags;
        EXPECT_EQ(settings.maxDepth, row.maxDepth);
        EXPECT_EQ(settings.maxSize, row.maxSize);
        EXPECT_EQ(settings.extensions, row.extensions);
        EXPECT_EQ(settings.dataPath, row.dataPath);
        // Rows that fail do so on their last argument, which is therefore the one the message
        // names.
        if (row.result == 1)
            EXPECT_EQ(errors, "quillomat: malformed option \"" + row.args.back() + "\"\n");
        else
            EXPECT_EQ(errors, "");
    }
    // No row held a URL or a list file, so an entry here would mean that an option was taken for
    // one.
    EXPECT_TRUE(list.sources.empty());
}

// The Web options touch `web` alone; every row starts from settings unlike
// the defaults, so that each change shows.
TEST_F(CommandLineTest, WebOptionsChangeOnlyTheirOwnFields) {
    // The file holds just the opening line of a certificate, and -C takes it: the parser asks
    // whether the file can be read, not whether it holds a usable certificate.
    const std::string caPath = listFile("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    // The rows keep this bare pointer, so caPath must outlive the table.
    const char* ca = caPath.c_str();
    const char* old = "old.pem";
    const char* none = nullptr;
    // WebSettings with the CA file and the WARC file as plain pointers (none: nullptr).
    struct Web {
        const char* caFile;
        // All of one type and filled by position, so a row with two values swapped still compiles;
        // the order must match the WebSettings initialiser in the loop below.
        std::uint32_t verify, timeout, requisites, convert, robots, wait, connections, retries;
        // The default lets rows that leave the WARC name alone end after retries and still expect
        // the old one.
        const char* warcFile = "old-warc";
    };
    // What a rejected option must leave behind: a row that expects base shows that nothing was
    // stored before the check failed.
    const Web base{old, 1, 50, 1, 1, 1, 7, 3, 5};
    const std::string range = "expected a number from ";
    const struct {
        // An option acts on what earlier ones left. In the row -C- -C-x the first sets verify to
        // 0, and the second names the file "-x", which is not there, so the row fails with verify
        // still 0 and the old file kept.
        std::vector<std::string> args;
        // Numbers are read more strictly than for -D: trailing text as in -O12s, a plus sign, a
        // missing number or one out of range fails, and twenty nines are refused, not cut down to
        // the limit. Leading zeros are fine, so -O0100 gives 100. -N- and -Y- stand for 0, while
        // -W- is an error.
        int result;
        Web web;
        std::string why; // after the malformed option's name, when there is more to say
    } cases[] = {
        {{"-C"}, 0, {none, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-c-"}, 0, {old, 0, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-C-", "-C" + caPath}, 0, {ca, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-C-", "-C-x"},
         1,
         {old, 0, 50, 1, 1, 1, 7, 3, 5},
         "cannot read the certificate file: No such file or directory"},
        {{"-C" + dir.string()}, 1, base, "cannot read the certificate file: Is a directory"},
        {{"-O1"}, 0, {old, 1, 1, 1, 1, 1, 7, 3, 5}, ""},
        {{"-o3600"}, 0, {old, 1, 3600, 1, 1, 1, 7, 3, 5}, ""},
        {{"-O0100"}, 0, {old, 1, 100, 1, 1, 1, 7, 3, 5}, ""},
        {{"-O5", "-O7"}, 0, {old, 1, 7, 1, 1, 1, 7, 3, 5}, ""},
        {{"-O0"}, 1, base, range + "1 to 3600"},
        {{"-O3601"}, 1, base, range + "1 to 3600"},
        {{"-O99999999999999999999"}, 1, base, range + "1 to 3600"},
        {{"-O"}, 1, base, range + "1 to 3600"},
        {{"-O12s"}, 1, base, range + "1 to 3600"},
        {{"-O+5"}, 1, base, range + "1 to 3600"},
        {{"-P-"}, 0, {old, 1, 50, 0, 1, 1, 7, 3, 5}, ""},
        {{"-P-", "-P"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-P-", "-p+"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-Pa"}, 0, {old, 1, 50, 2, 1, 1, 7, 3, 5}, ""},
        {{"-Paxyz"}, 0, {old, 1, 50, 2, 1, 1, 7, 3, 5}, ""},
        {{"-PA"}, 1, base, ""},
        {{"-Px"}, 1, base, ""},
        {{"-K-"}, 0, {old, 1, 50, 1, 0, 1, 7, 3, 5}, ""},
        {{"-K-", "-k"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-K-", "-K+"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-Kl"}, 0, {old, 1, 50, 1, 2, 1, 7, 3, 5}, ""},
        {{"-K-", "-kl"}, 0, {old, 1, 50, 1, 2, 1, 7, 3, 5}, ""},
        {{"-Kl", "-K"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-Kl", "-K-"}, 0, {old, 1, 50, 1, 0, 1, 7, 3, 5}, ""},
        {{"-Ka"}, 1, base, ""},
        {{"-KL"}, 1, base, ""},
        {{"-R-"}, 0, {old, 1, 50, 1, 1, 0, 7, 3, 5}, ""},
        {{"-R-", "-r"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5}, ""},
        {{"-Ra"}, 1, base, ""},
        {{"-W0"}, 0, {old, 1, 50, 1, 1, 1, 0, 3, 5}, ""},
        {{"-w600000"}, 0, {old, 1, 50, 1, 1, 1, 600000, 3, 5}, ""},
        {{"-W600001"}, 1, base, range + "0 to 600000"},
        {{"-W"}, 1, base, range + "0 to 600000"},
        {{"-W-"}, 1, base, range + "0 to 600000"},
        {{"-W5ms"}, 1, base, range + "0 to 600000"},
        {{"-N16"}, 0, {old, 1, 50, 1, 1, 1, 7, 16, 5}, ""},
        {{"-N-"}, 0, {old, 1, 50, 1, 1, 1, 7, 0, 5}, ""},
        {{"-n0"}, 0, {old, 1, 50, 1, 1, 1, 7, 0, 5}, ""},
        {{"-N17"}, 1, base, range + "0 to 16"},
        {{"-N"}, 1, base, range + "0 to 16"},
        {{"-N2x"}, 1, base, range + "0 to 16"},
        {{"-Gcrawl"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5, "crawl"}, ""},
        {{"-g/w/x-"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5, "/w/x-"}, ""},
        {{"-G-"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5, none}, ""},
        {{"-G-", "-Ga"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 5, "a"}, ""},
        {{"-G"},
         1,
         base,
         "expected the name of the WARC files joined to the letter, as in -Gcrawl"},
        {{"-Y0"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 0}, ""},
        {{"-y10"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 10}, ""},
        {{"-Y010"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 10}, ""},
        {{"-Y-"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 0}, ""},
        {{"-Y1", "-Y7"}, 0, {old, 1, 50, 1, 1, 1, 7, 3, 7}, ""},
        {{"-Y11"}, 1, base, range + "0 to 10"},
        {{"-Y"}, 1, base, range + "0 to 10"},
        {{"-Y3x"}, 1, base, range + "0 to 10"},
        {{"-Y+3"}, 1, base, range + "0 to 10"},
        {{"-Y-1"}, 1, base, range + "0 to 10"},
        {{"-Y99999999999999999999"}, 1, base, range + "0 to 10"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args.back());
        // Rebuilt whole for each row, so a field that an earlier row changed cannot pass for this
        // row's work.
        settings.web = WebSettings{old, 1, 50, 1, 1, 1, 7, 3, 5, std::string("old-warc")};
        EXPECT_EQ(parse(row.args), row.result);
        const WebSettings& web = settings.web;
        // A null pointer in the row stands for an empty optional; wrapping the others in a string
        // compares them by content, not by address.
        EXPECT_EQ(web.caFile,
                  row.web.caFile ? std::optional<std::string>(row.web.caFile) : std::nullopt);
        EXPECT_EQ(web.verify, row.web.verify);
        EXPECT_EQ(web.timeout, row.web.timeout);
        EXPECT_EQ(web.requisites, row.web.requisites);
        EXPECT_EQ(web.convert, row.web.convert);
        EXPECT_EQ(web.robots, row.web.robots);
        EXPECT_EQ(web.wait, row.web.wait);
        EXPECT_EQ(web.connections, row.web.connections);
        EXPECT_EQ(web.retries, row.web.retries);
        EXPECT_EQ(web.warcFile,
                  row.web.warcFile ? std::optional<std::string>(row.web.warcFile) : std::nullopt);
        // None of these options has a bit in the flags word, not even those with an off form such
        // as -R-.
        EXPECT_EQ(settings.flags, BASE_FLAGS);
        std::string name = "quillomat: malformed option \"" + row.args.back() + "\"";
        if (row.result == 0)
            EXPECT_EQ(errors, "");
        else if (row.why.empty())
            EXPECT_EQ(errors, name + "\n");
        else
            EXPECT_EQ(errors, name + ": " + row.why + "\n");
    }
}

TEST_F(CommandLineTest, DashZStartsAfreshAndTakesNothingAfterItsLetter) {
    for (const char* form : {"-Z", "-z"}) {
        // Both spellings must set the field on their own: without the reset, -z would pass on what
        // -Z left.
        settings.startAfresh = false;
        EXPECT_EQ(parse({form}), 0) << form;
        EXPECT_TRUE(settings.startAfresh) << form;
        EXPECT_EQ(errors, "");
    }
    // The signs that some other letters accept are refused too, and a refused option must not set
    // the field first.
    for (const char* form : {"-Z+", "-Z-", "-Za", "-Z1", "-Zz"}) {
        settings.startAfresh = false;
        EXPECT_EQ(parse({form}), 1) << form;
        EXPECT_FALSE(settings.startAfresh) << form;
        EXPECT_EQ(errors, "quillomat: malformed option \"" + std::string(form) + "\"\n");
    }
}

TEST_F(CommandLineTest, ExportListTakesAFileAndLetsTheStartUrlsBeCollected) {
    const struct {
        std::vector<std::string> args;
        int result;
        // The text after the equals sign is stored as it stands, be it "-" or a name with a space,
        // and the last option given wins. An empty name is refused, and so is the option without
        // its equals sign.
        std::optional<std::string> file;
        std::string errors;
    } cases[] = {
        {{"--export-list=out.txt", "http://a/"}, 0, "out.txt", ""},
        {{"http://a/", "--export-list=-"}, 0, "-", ""},
        {{"--export-list=a", "--export-list=b c", "http://a/"}, 0, "b c", ""},
        {{"--export-list=", "http://a/"},
         1,
         std::nullopt,
         "quillomat: malformed option \"--export-list=\": expected a file name\n"},
        {{"--export-list", "http://a/"},
         1,
         std::nullopt,
         "quillomat: malformed option \"--export-list\"\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args.front());
        startListFree(list);
        settings.exportList.reset();
        EXPECT_EQ(parse(row.args), row.result);
        EXPECT_EQ(settings.exportList, row.file);
        EXPECT_EQ(errors, row.errors);
        // In the failing rows the bad option comes before the URL and parsing stops there, so the
        // list stays empty.
        EXPECT_EQ(urls().size(), row.result == 0 ? 1u : 0u);
    }
}

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutputAndEndTheCommandLine) {
    ::testing::internal::CaptureStdout();
    // The parse ends at --help: -D5 before it has been applied, while the malformed -X and the URL
    // after it go unread, so the result is CMDLINE_ANSWERED and not 1.
    EXPECT_EQ(parse({"-D5", "--help", "-X", "http://after/"}), CMDLINE_ANSWERED);
    std::string usage = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(usage.rfind("Usage: quillomat [option | URL | @listfile] ...\n", 0), 0u) << usage;
    // The newline and two spaces demand that each option opens a line of the usage text; a mention
    // inside another description does not count.
    for (const char* option :
         {"-A",     "-C",       "-D", "-E", "-I", "-K", "-L", "-N", "-O",
          "-P",     "-R",       "-S", "-T", "-U", "-W", "-Y", "-Z", "--export-list=",
          "--help", "--version"})
        EXPECT_NE(usage.find(std::string("\n  ") + option), std::string::npos) << option;
    // The codes are searched for from here on, so a line further up that happens to start with "1
    // " cannot satisfy the check.
    const std::size_t codes = usage.find("\nExit codes:\n");
    ASSERT_NE(codes, std::string::npos) << usage;
    for (const char* code : {"0 ", "1 ", "2 ", "3 ", "128+n "})
        EXPECT_NE(usage.find(std::string("\n  ") + code, codes), std::string::npos) << code;
    // The defaults it names are the record's.
    const WebSettings defaults{};
    // The number comes from a value-initialised WebSettings, so a changed default that the usage
    // text does not follow fails here.
    EXPECT_NE(usage.find("(n 1 to 16, default " + std::to_string(defaults.connections) + ")"),
              std::string::npos)
        << usage;
    EXPECT_NE(usage.find("(n 0 to 10, default " + std::to_string(defaults.retries) + ")"),
              std::string::npos)
        << usage;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(settings.maxDepth, 5u) << "what came before is applied";
    EXPECT_TRUE(list.sources.empty()) << "what comes after is not looked at";

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"--version"}), CMDLINE_ANSWERED);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quillomat 0.99.1\n");
    EXPECT_STREQ(PROGRAM_VERSION, QUILL_PROJECT_VERSION) << "the version the build gives";

    // Long names are matched whole and by case. Each bad option stands before --help, so its error
    // comes first and no usage text is printed.
    for (const char* other : {"--HELP", "--help=all", "--versions", "--verbose", "-X"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(parse({other, "--help"}), 1) << other;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << other;
        EXPECT_EQ(errors, "quillomat: malformed option \"" + std::string(other) + "\"\n");
    }
}

TEST_F(CommandLineTest, TheFirstFailureStopsProcessing) {
    // Only what stands before -X counts. The result 1 also shows that @missing was not tried, and
    // the size bit, off in BASE_FLAGS, stays off because -S9 was not reached.
    EXPECT_EQ(parse({"-D5", "http://before/", "-X", "-S9", "http://after/", "@missing"}), 1);
    EXPECT_EQ(settings.maxDepth, 5u);
    EXPECT_EQ(settings.flags & OPT_MAX_SIZE, 0u);
    EXPECT_EQ(urls(), std::vector<std::string>{"http://before/"});
    EXPECT_EQ(errors, "quillomat: malformed option \"-X\"\n");
}

TEST_F(CommandLineTest, AListFileThatCannotBeOpenedEndsWithTwo) {
    const std::string missing = (dir / "missing.txt").string();
    // A missing file, an empty name and a directory all count as failing to open. A plain
    // read-only open of a directory succeeds on Linux, so that row demands more than a check of
    // the open itself.
    const struct {
        std::string arg;
        std::string path;
    } cases[] = {{"@" + missing, missing}, {"@", ""}, {"@" + dir.string(), dir.string()}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.arg);
        // The malformed -X behind the list file would give 1; getting 2 shows that the parse
        // stopped at the file.
        EXPECT_EQ(parse({row.arg, "-X", "http://after/"}), 2);
        // Compared only up to the colon, since the reason that follows depends on the cause.
        EXPECT_EQ(errors.rfind("quillomat: cannot open the list file \"" + row.path + "\": ", 0),
                  0u)
            << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
        EXPECT_TRUE(list.sources.empty());
    }
}

TEST_F(CommandLineTest, StartUrlsAreCollectedOnceEachInOrder) {
    // One URL in any of its forms; the path's case makes another.
    std::string file = listFile("list.txt", "http://FILE/\nhttp://a/\nhttp://a/P\n");
    EXPECT_EQ(
        parse({"http://a/", "-Ld", "HTTP://A:80/./", "", "@" + file, "http://file", "http://a/p"}),
        0);
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://a/", "", "http://file/", "http://a/P",
                                                "http://a/p"}));
}

TEST_F(CommandLineTest, ListFileLinesAreCleanedCutAndDeduplicated) {
    // An entry holds at most 499 characters, so these 700 come back as two entries of 499 and 201.
    // The two lines of exactly 499 must not leave a stray entry behind, whether LF or CRLF
    // follows.
    const std::string long700(700, 'x');
    const std::string exact499(499, 'y');
    const std::string crlf499(499, 'z');
    std::string file = listFile("list.txt", "   http://a/   ; comment\n"
                                            "   \t  \n"
                                            "; only a comment\n"
                                            "\n"
                                            "http://b/\r\n"
                                            "HTTP://B/\n"
                                            "http://c/ \t x\tz\n"
                                            "lone\rcr\n" +
                                                long700 + "\n" + exact499 + "\n" + crlf499 +
                                                "\r\n"
                                                "http://text\0after-nul\n"
                                                "http://last"s);
    EXPECT_EQ(parse({"@" + file}), 0);
    // The first entry keeps one space, since the blanks before the comment shrink to a single one
    // and are not trimmed away. A CR goes only when it stands before the newline; the one inside a
    // line stays.
    EXPECT_EQ(urls(),
              (std::vector<std::string>{"http://a/ ", "http://b/", "http://c/ x\tz", "lone\rcr",
                                        std::string(499, 'x'), std::string(201, 'x'), exact499,
                                        crlf499, "http://text/", "http://last/"}));
}

TEST_F(CommandLineTest, AnEmptyListFileIsNoError) {
    EXPECT_EQ(parse({"@" + listFile("empty.txt", "")}), 0);
    EXPECT_EQ(parse({"@" + listFile("comments.txt", ";a\n  ;b\r\n\t\n")}), 0);
    EXPECT_FALSE(startListAny(list));
    EXPECT_EQ(errors, "");
}

// What listLineHolds promises, against what the reader of list files does
// with a line that holds the URL.
TEST_F(CommandLineTest, AListLineHoldsAUrlExactlyWhenTheReaderGivesItBack) {
    // A URL does not hold when cleaning would alter it: a semicolon starts a comment, leading
    // blanks go, a run of blanks shrinks to one, a CR at the end joins the line end, and a NUL or
    // newline cuts it. Length decides too: 499 characters fit, 500 would come back in two pieces.
    const struct {
        std::string url;
        bool holds;
    } cases[] = {
        {"http://a/", true},
        {"http://a/b c", true},
        {"http://a/b\tc", true},
        {"http://a/b ", true},
        {"http://a/b\rc", true},
        {std::string(499, 'y'), true},
        {"http://a/b;c", false},
        {"http://a/b  c", false},
        {"http://a/b \tc", false},
        {" http://a/", false},
        {"\thttp://a/", false},
        {"http://a/b\r", false},
        {"http://a/b\nc", false},
        {"http://a/b\0c"s, false},
        {std::string(500, 'y'), false},
        {"", false},
    };
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(listLineHolds(row.url), row.holds);
        startListFree(list);
        ASSERT_EQ(startListAddFile(list, listFile("line" + std::to_string(n++), row.url + "\n")),
                  0);
        // Checks the promise both ways: true must bring back exactly this one entry, false must
        // bring back something else or nothing.
        EXPECT_EQ(urls() == std::vector<std::string>{row.url}, row.holds);
    }
}

TEST(CleanListLine, KeepsTheUrlTextOfALine) {
    // A run of blanks shrinks to its first character, so a run that begins with a space leaves a
    // space and one that begins with a tab leaves a tab. At the start of the line the run
    // vanishes, at the end one blank stays. A semicolon or newline ends the text.
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"   http://x/   ;comment", "http://x/ "},
        {"a \t  b\n", "a b"},
        {"  a\t b", "a\tb"},
        {"\t;x", ""},
        {"", ""},
        {"   ", ""},
        {"a;b", "a"},
        {"a\n b", "a"},
        {"a  ", "a "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        // The function edits the line in place and returns the same pointer, so it gets a writable
        // copy; a new row must fit in 64 bytes with its NUL.
        char buffer[64];
        std::strcpy(buffer, row.line);
        EXPECT_EQ(cleanListLine(buffer), buffer);
        EXPECT_STREQ(buffer, row.expected);
    }
}

} // namespace
