// Faults of the machine: a full file system under the data directory, a data
// directory that cannot be written, a log path in a missing directory, and a
// profile that cannot be written at exit. Whatever fails, what was stored
// before stays as it was, and the run goes on with the next URL.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/crawl_run.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/scripted_server.h"

namespace {

// A small file system of its own where the machine allows mounting one (as
// root, in CI); false where it does not, and the caller falls back to a limit
// on the size of written files.
bool mountSmallFileSystem(const std::string& dir, const char* size) {
    std::string options = std::string("size=") + size;
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Makes `dir` unwritable: a read-only bind mount where mounting is allowed
// (permissions do not stop root), else the modes of everything in it.
void makeReadOnly(const std::string& dir, bool& mounted) {
    mounted = mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (mounted)
        return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0555 : 0444), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
}

void unmount(const std::string& dir) {
    // Twice for a bind mount that was remounted: both layers go.
    while (umount2(dir.c_str(), MNT_DETACH) == 0) {
    }
}

// Fills the file system of `dir` to the last byte.
void fillUp(const std::string& dir) {
    FILE* filler = std::fopen((dir + "/filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
}

std::string okReply(const std::string& body, const std::string& type = "text/plain") {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

class MachineFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempDir("faults");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(server.start(), 0);
    }
    void TearDown() override {
        server.stop();
        for (const std::string& dir : mounts)
            unmount(dir);
        removeTree(root);
    }

    std::string root;
    std::vector<std::string> mounts;
    ScriptedServer server;
};

TEST_F(MachineFaults, FullFileSystemFailsTheItemsAndKeepsWhatWasStored) {
    const std::string data = root + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    const bool mounted = mountSmallFileSystem(data, "64k");
    if (mounted)
        mounts.push_back(data);
    const std::string site = data + "/127.0.0.1/site";
    ASSERT_TRUE(std::filesystem::create_directories(site));
    writeFile(site + "/old.html", "<p>stored by an earlier run</p>");
    writeFile(site + "/keep.txt", "kept");

    const std::string big(200 * 1024, 'b');
    server.addReply(
        okReply("<a href=big.bin>b</a><a href=old.html>o</a><a href=small.txt>s</a>", "text/html"));
    server.addReply(okReply(big));
    server.addReply(okReply("<p>a new version, too large to fit</p>" + big, "text/html"));
    server.addReply(okReply("small"));
    Settings settings{};
    settings.web.connections = 0; // the classic mode: the replies go out in order
    settings.dataPath = data;
    settings.flags = OPT_FOLLOW_LINKS;
    settings.logMask = LOG_NORMAL | LOG_INFO;
    JobRecord record;
    {
        // Without a file system of its own the limit on file sizes stands in:
        // the page fits, the big items do not.
        std::unique_ptr<FileSizeLimit> limit;
        if (!mounted)
            limit = std::make_unique<FileSizeLimit>(16 * 1024);
        JobRunner runner;
        record = runner.run(settings, server.url("/site/index.html"));
    }

    const auto failed = std::find(record.lines.begin(), record.lines.end(),
                                  "Can't write file '" + site + "/big.bin'!");
    ASSERT_NE(failed, record.lines.end()) << joinLines(record.lines);
    ASSERT_NE(failed + 1, record.lines.end());
    EXPECT_EQ(*(failed + 1), mounted ? "No space left on device" : "File too large")
        << "the line after the failure says why";
    EXPECT_TRUE(hasLine(record, "Trying '" + server.url("/site/small.txt") + "'..."))
        << "the job goes on after a failed write";
    EXPECT_EQ(record.lines.back(), "Done.");
    const bool smallStored = readFile(site + "/small.txt") == "small";
    EXPECT_EQ(record.last.pagesRetrieved, 1 + (smallStored ? 1 : 0))
        << "an item that could not be written is not retrieved\n"
        << joinLines(record.lines);
    for (const std::string& file : filesBelow(data))
        EXPECT_EQ(file.find_first_of("<>\"|+?*&"), std::string::npos) << "left behind: " << file;
    EXPECT_EQ(readFile(site + "/keep.txt"), "kept");
    EXPECT_EQ(readFile(site + "/old.html"), "<p>stored by an earlier run</p>")
        << "a new copy that cannot be written must not destroy the stored one";
}

// The program with two start URLs and a data directory it cannot write:
// each item fails with its message, the batch goes on and ends normally.
TEST_F(MachineFaults, UnwritableDataDirectoryFailsEachItemAndTheBatchGoesOn) {
    struct Row {
        const char* name;
        bool belowFile; // else a read-only directory that holds a stored item
    };
    const Row rows[] = {{"below a regular file", true}, {"read-only directory", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string work = makeTempDir("unwritable");
        ASSERT_FALSE(work.empty());
        std::string data = work + "/data";
        bool mounted = false;
        if (row.belowFile) {
            writeFile(work + "/file", "a file, not a directory");
            data = work + "/file/data";
        } else {
            ASSERT_TRUE(std::filesystem::create_directories(data + "/127.0.0.1"));
            writeFile(data + "/127.0.0.1/one.txt", "stored before");
            makeReadOnly(data, mounted);
            if (mounted)
                mounts.push_back(data);
        }
        server.addReply(okReply("new one"));
        server.addReply(okReply("new two"));
        ProgramRun run;
        run.workDir = work;
        run.args = {"-T" + data, server.url("/one.txt"), server.url("/two.txt")};
        ProgramResult result = runProgram(run);

        EXPECT_EQ(result.exitCode, 3) << "items could not be stored\n" << result.err;
        JobRecord record;
        record.lines = programMessages(result.out);
        const char* reason = row.belowFile ? "Not a directory"
                             : mounted     ? "Read-only file system"
                                           : "Permission denied";
        for (const char* item : {"one.txt", "two.txt"}) {
            const std::string failed = "Can't create file '" + data + "/127.0.0.1/" + item + "'!";
            const auto at = std::find(record.lines.begin(), record.lines.end(), failed);
            ASSERT_NE(at, record.lines.end()) << result.out;
            ASSERT_NE(at + 1, record.lines.end());
            EXPECT_EQ(*(at + 1), reason) << "the line after the failure says why";
        }
        EXPECT_EQ(countLines(record, "Done."), 2) << result.out;
        if (row.belowFile) {
            EXPECT_EQ(readFile(work + "/file"), "a file, not a directory");
        } else {
            EXPECT_EQ(readFile(data + "/127.0.0.1/one.txt"), "stored before");
            unmount(data);
        }
        removeTree(work);
    }
}

TEST_F(MachineFaults, LogInAMissingDirectoryLeavesTheWindowLinesAndTheStoredFiles) {
    writeFile(root + "/QUILL.INI", "[Paths]\nLog = \"missing/quill.log\"\n");
    server.addReply(okReply("stored"));
    ProgramRun run;
    run.workDir = root;
    run.args = {"-Tdata", server.url("/item.txt")};
    ProgramResult result = runProgram(run);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    JobRecord record;
    record.lines = programMessages(result.out);
    EXPECT_TRUE(hasLine(record, "6 Bytes received.")) << result.out;
    EXPECT_TRUE(hasLine(record, "Done.")) << result.out;
    EXPECT_EQ(readFile(root + "/data/127.0.0.1/item.txt"), "stored");
    EXPECT_FALSE(std::filesystem::exists(root + "/missing"));
}

// Started without arguments, the program writes its profile at exit; when
// that cannot be done the old profile stays whole and no temporary is left.
TEST_F(MachineFaults, ProfileThatCannotBeWrittenAtExitStaysWhole) {
    const std::string profile = "; written by hand\n[Paths]\nData = \"somewhere\"\n"
                                "[Options]\nMaxDepth = x\"03 00 00 00\"\n";
    enum Fault { READ_ONLY, DIRECTORY, FULL };
    struct Row {
        const char* name;
        Fault fault;
    };
    const Row rows[] = {{"read-only directory", READ_ONLY},
                        {"profile is a directory", DIRECTORY},
                        {"full file system", FULL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string work = root + "/" + std::to_string(row.fault);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ProgramRun run;
        run.workDir = work;
        bool mounted = false;
        if (row.fault == READ_ONLY) {
            writeFile(work + "/QUILL.INI", profile);
            makeReadOnly(work, mounted);
        } else if (row.fault == DIRECTORY) {
            ASSERT_EQ(mkdir((work + "/QUILL.INI").c_str(), 0755), 0);
            writeFile(work + "/QUILL.INI/inside", profile);
        } else {
            mounted = mountSmallFileSystem(work, "16k");
            writeFile(work + "/QUILL.INI", profile);
            if (mounted)
                fillUp(work);
            else
                run.fileSizeLimit = 16;
        }
        if (mounted)
            mounts.push_back(work);
        std::vector<std::string> before = filesBelow(work);
        ProgramResult result = runProgram(run);

        EXPECT_EQ(result.signal, 0);
        if (row.fault == DIRECTORY)
            EXPECT_EQ(readFile(work + "/QUILL.INI/inside"), profile);
        else
            EXPECT_EQ(readFile(work + "/QUILL.INI"), profile);
        EXPECT_EQ(filesBelow(work), before) << "no temporary file is left behind";
    }
}

} // namespace
