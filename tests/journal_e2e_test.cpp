// The journal as a user meets it: a job stopped half-way and run again asks
// only for what it had not done, other options or -Z start afresh, and a
// second run on the same data directory is kept out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cmdline.h"
#include "core/settings.h"
#include "crawl/jobjournal.h"
#include "crawl/journal.h"
#include "crawl/statefolder.h"
#include "support/files.h"
#include "support/journal_after.h"
#include "support/program_run.h"
#include "support/scripted_server.h"
#include "support/start_urls.h"

namespace {

// The order matters. indexPage() links the pages in it, so it is also the order in which a run
// with one item at a time asks for them. The list is sorted as well, which lets the fetching-ahead
// test compare it with sorted targets.
const std::vector<std::string> PAGES = {"/a.txt", "/b.txt", "/c.txt", "/d.txt"};

// Content-Length is computed from the body, so the client can tell a whole reply from one cut
// short. A test that needs an incomplete body has to write its headers by hand.
std::string okReply(const std::string& type, const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// substr(1) drops the leading slash, so "/a.txt" is linked as the relative "a.txt", which resolves
// against /index.html to /a.txt again.
ScriptedConnection indexPage() {
    std::string html;
    for (const std::string& page : PAGES)
        html += "<a href=\"" + page.substr(1) + "\">x</a>\n";
    return {okReply("text/html", html)};
}

// The body names its own path, so a stored file shows which reply it came from. For "/c.txt" it is
// "text of /c.txt" and a newline: 8 + 6 + 1 = 15 bytes, the size the journal tests expect.
ScriptedConnection textPage(const std::string& path) {
    return {okReply("text/plain", "text of " + path + "\n")};
}

// The status line is sent, the rest never: the item is in flight until Stop.
ScriptedConnection stalled() {
    ScriptedConnection stall{"HTTP/1.0 200 OK\r\n"};
    stall.end = ScriptEnd::Stall;
    return stall;
}

// The targets of the request lines, from the `from`th request on.
std::vector<std::string> targets(const ScriptedServer& server, std::size_t from) {
    // The loop works on one copy of the request list, so its bound can't move while the server
    // goes on recording. A `from` at or past the end gives an empty list.
    std::vector<std::string> paths;
    const std::vector<std::string> requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
        paths.push_back(requestTarget(requests[i]));
    return paths;
}

// rfind(start, 0) can match only at position 0, so this is a prefix test. Callers can leave off
// the end of a message that varies, such as a count or a report name. Only standard output is
// searched.
bool hasLineStarting(const ProgramResult& result, const std::string& start) {
    const std::vector<std::string> lines = programMessages(result.out);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Each test gets its own temporary directory and its own server. Runs are started with that
// directory as their working directory and name the data directory relative to it, which is why
// the expected messages say 'data' and not a full path.
class JournalRun : public ::testing::Test {
  protected:
    // The start URL is taken from the server only after start() has succeeded. A test that wants
    // another start page sets `start` again before it calls program().
    void SetUp() override {
        work = makeTempDir("journal-e2e");
        ASSERT_FALSE(work.empty());
        ASSERT_EQ(server.start(), 0);
        start = server.url("/index.html");
    }

    void TearDown() override {
        server.stop();
        removeTree(work);
    }

    // By default the classic mode, one item at a time, so that Stop comes at
    // a known item.
    ProgramRun program(const std::string& data, std::vector<std::string> extra = {}) {
        // Extra options go after the standard ones and before the start URL. `connections` and
        // `start` are read here, so a test that changes them must do so before this call; a
        // ProgramRun already made keeps the old values.
        ProgramRun run;
        run.workDir = work;
        run.args = {connections, "-Y0", "-Ls", "-T" + data};
        run.args.insert(run.args.end(), extra.begin(), extra.end());
        run.args.push_back(start);
        return run;
    }

    // Runs `action` while a run of the job into "data" holds the data
    // directory, once the server has had `requests` requests; the held
    // run's result, once Stop has ended it.
    ProgramResult whileHeld(std::size_t requests, const std::function<void()>& action) {
        // The flag is set on the test's thread and read by the condition that belongs to the held
        // run, hence the atomic. runProgram() returns only when its program has ended, so the held
        // run needs a thread of its own.
        std::atomic<bool> done = false;
        ProgramRun held = program("data");
        held.interruptWhen = [&] { return done.load(); };
        ProgramResult result;
        std::thread running([&] { result = runProgram(held); });
        // The wait makes sure the held run has got as far as the test needs before `action` runs.
        // If the requests don't come, the action is skipped and whatever it would have filled in
        // keeps its initial value.
        const bool reached = server.waitForRequests(requests);
        if (reached)
            action();
        // This is set even when the wait failed: otherwise the held run would never be told to
        // stop and join() would not return. `result` belongs to the other thread until the join.
        done = true;
        running.join();
        // An ASSERT can't be used in a function that returns a value, so the failure is only
        // recorded, and after the join, when no thread is left running.
        EXPECT_TRUE(reached);
        return result;
    }

    // Replies for all five paths are added anew on every call, so a test can call this again for a
    // second full run against the same server.
    ProgramResult runAll(const std::string& data, std::vector<std::string> extra = {}) {
        server.addFor("/index.html", indexPage());
        for (const std::string& page : PAGES)
            server.addFor(page, textPage(page));
        return runProgram(program(data, std::move(extra)));
    }

    // The start page and a.txt done, `signal` sent while b.txt is in flight:
    // SIGINT is the console's Stop.
    void runStoppedAtB(const std::string& data, int signal = SIGINT) {
        // Only the three paths this run should reach get a reply. c.txt and d.txt are left for the
        // caller to script.
        server.addFor("/index.html", indexPage());
        server.addFor("/a.txt", textPage("/a.txt"));
        server.addFor("/b.txt", stalled());
        // The server outlives the single run, so requests are counted from here. That lets one
        // test call this helper several times.
        const std::size_t before = server.requests().size();
        ProgramRun run = program(data);
        run.interruptSignal = signal;
        // The third request is the one for b.txt. Its reply stalls and items go one at a time, so
        // the count stays at before + 3 until the signal is sent, and the equality can't be
        // missed.
        run.interruptWhen = [&] { return server.requests().size() == before + 3; };
        const ProgramResult result = runProgram(run);
        // SIGKILL can't be caught, so the program has no exit code of its own and the ending
        // signal is compared. Otherwise SIGINT must give 0, and SIGTERM, signal 15, gives 128 + 15
        // = 143.
        if (signal == SIGKILL)
            ASSERT_EQ(result.signal, SIGKILL);
        else
            ASSERT_EQ(result.exitCode, signal == SIGINT ? 0 : 128 + signal) << result.out;
        ASSERT_EQ(targets(server, before),
                  (std::vector<std::string>{"/index.html", "/a.txt", "/b.txt"}));
    }

    std::string work;
    std::string start;
    // One item at a time is the default because the tests that stop at b.txt rely on a fixed order
    // of requests. The fetching-ahead test replaces it.
    std::string connections = "-N0";
    ScriptedServer server;
};

TEST_F(JournalRun, AStoppedJobRunAgainAsksOnlyForWhatItHadNotDone) {
    // Stop marks the job interrupted; after SIGKILL it is left running, which
    // in a data directory no run holds means cut short.
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"Stop", SIGINT}, {"SIGTERM", SIGTERM}, {"kill -9", SIGKILL}};
    // Each case gets a data directory of its own, data0 to data2, so no case finds the journal of
    // the one before.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = "data" + std::to_string(n++);
        runStoppedAtB(data, c.signal);
        // Only the pages not yet done are scripted again. The start page and a.txt are expected
        // not to be asked for, and the check of the targets below would show it if they were.
        server.addFor("/b.txt", textPage("/b.txt"));
        server.addFor("/c.txt", textPage("/c.txt"));
        server.addFor("/d.txt", textPage("/d.txt"));
        const std::size_t before = server.requests().size();
        ProgramResult again = runProgram(program(data));
        EXPECT_EQ(again.exitCode, 0) << again.out;
        // The two done are the start page and a.txt; the three left are b.txt, which was in
        // flight, and c.txt and d.txt, which were never asked. The counts are the same after
        // SIGKILL, so what was done must reach the journal as the run goes and not at its end.
        EXPECT_TRUE(hasLineStarting(again, "Resuming '" + start +
                                               "' where its last run left it: 2 done, 3 left."))
            << again.out;
        // Only what had its turn in this run is reported.
        EXPECT_TRUE(hasLineStarting(again, "Changes since the last run: 3 new, 0 changed,"
                                           " 0 unchanged, 0 gone, 0 refused, 0 failed;"))
            << again.out;
        EXPECT_EQ(targets(server, before),
                  (std::vector<std::string>{"/b.txt", "/c.txt", "/d.txt"}));
        // a.txt was stored by the stopped run and the others by the second. b.txt had sent only a
        // status line before the signal, so all its text comes from the second run.
        for (const std::string& page : PAGES)
            EXPECT_EQ(readFile(work + "/" + data + "/127.0.0.1" + page), "text of " + page + "\n")
                << page;
    }

    // Once the job has ended, a new run of it starts from its start URL, as
    // it would without a journal.
    const std::size_t before = server.requests().size();
    // data0 holds the job of the first case, which the second run above completed. All five paths
    // are scripted and asked again.
    ProgramResult afterEnd = runAll("data0");
    EXPECT_EQ(afterEnd.exitCode, 0) << afterEnd.out;
    EXPECT_FALSE(hasLineStarting(afterEnd, "Resuming")) << afterEnd.out;
    EXPECT_EQ(targets(server, before),
              (std::vector<std::string>{"/index.html", "/a.txt", "/b.txt", "/c.txt", "/d.txt"}));

    // What the runs left in the journal: the job done, each item with what
    // its reply said of it.
    JournalAfter after(work + "/data0");
    Journal* journal = after.journal;
    ASSERT_NE(journal, nullptr);
    // The job is found by its start URL together with its options in a fixed form. -N0, -Y0 and
    // -T, which program() also passes, don't appear in that form. If the defaults in program()
    // change one that does, such as -Ls, this string has to change too.
    const std::optional<JournalJob> job =
        journalLastJob(journal, start, "-Ls -D- -E -I+ -A- -P- -S- -R-");
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->ending, JobEnding::Done);
    EXPECT_TRUE(journalUnfinished(journal, job->id).empty());
    // Five are the start page and the four pages, all finished by the last run. The lookup goes by
    // job id, so the earlier job in this directory is not counted in.
    EXPECT_EQ(journalFinished(journal, job->id).size(), 5u);
    const std::optional<JournalItem> item = journalFindItem(journal, server.url("/c.txt"));
    ASSERT_TRUE(item.has_value());
    // The local name starts with the data directory as given to -T, relative to the working
    // directory of the run.
    EXPECT_EQ(item->localName, "data0/127.0.0.1/c.txt");
    EXPECT_EQ(item->status, 200);
    EXPECT_EQ(item->mediaType, "text/plain");
    EXPECT_EQ(item->size, static_cast<std::int64_t>(std::string("text of /c.txt\n").size()));
}

// Fetching ahead, the items behind the one whose turn Stop ended were
// fetched, or not, but never committed: they are what is left.
TEST_F(JournalRun, FetchingAheadAStoppedJobLeavesWhatWasNotCommitted) {
    // This must come before program() is called, which copies the value into the arguments.
    connections = "-N4";
    server.addFor("/index.html", indexPage());
    server.addFor("/a.txt", textPage("/a.txt"));
    server.addFor("/b.txt", stalled());
    server.addFor("/c.txt", textPage("/c.txt"));
    server.addFor("/d.txt", textPage("/d.txt"));
    ProgramRun stopped = program("data");
    // Five requests are the start page and all four pages. c.txt and d.txt have then been asked
    // although b.txt, ahead of them, is still stalled.
    stopped.interruptWhen = [&] { return server.requests().size() == 5; };
    ASSERT_EQ(runProgram(stopped).exitCode, 0);

    // a.txt is scripted again too, since the signal may have come before its first reply was
    // committed.
    server.addFor("/a.txt", textPage("/a.txt"));
    server.addFor("/b.txt", textPage("/b.txt"));
    server.addFor("/c.txt", textPage("/c.txt"));
    server.addFor("/d.txt", textPage("/d.txt"));
    const ProgramResult again = runProgram(program("data"));
    EXPECT_EQ(again.exitCode, 0) << again.out;
    std::vector<std::string> asked = targets(server, 5);
    // With several connections the requests may arrive in any order, so they are sorted before the
    // comparison.
    std::sort(asked.begin(), asked.end());
    // a.txt was committed unless Stop cut its reply too.
    const std::vector<std::string> rest = {"/b.txt", "/c.txt", "/d.txt"};
    EXPECT_TRUE(asked == rest || asked == PAGES) << again.out;
    // The counts are left out of the expected line because they depend on whether a.txt was
    // committed: 2 done and 3 left if it was, 1 and 4 if not.
    EXPECT_TRUE(hasLineStarting(again, "Resuming '" + start + "' where its last run left it:"))
        << again.out;
    for (const std::string& page : PAGES)
        EXPECT_EQ(readFile(work + "/data/127.0.0.1" + page), "text of " + page + "\n") << page;
}

// The start URL's redirect moved the scope; the job taken up again judges
// the links of its pages by where the scope was left.
TEST_F(JournalRun, AJobTakenUpAgainKeepsTheScopeItsStartUrlLedTo) {
    start = server.url("/start");
    // program() puts this after its own -Ls, so the run is given both, with -Ld last. Both runs
    // must pass the same options, or the second would not take the job up again.
    const std::vector<std::string> belowDocs = {"-Ld"};
    server.addFor("/start", {"HTTP/1.0 302 Found\r\nLocation: /docs/index.html\r\n"
                             "Content-Length: 0\r\n\r\n"});
    server.addFor("/docs/index.html",
                  {okReply("text/html", "<a href=\"a.txt\">a</a><a href=\"b.html\">b</a>")});
    server.addFor("/docs/a.txt", textPage("/docs/a.txt"));
    server.addFor("/docs/b.html", stalled());
    ProgramRun stopped = program("data", belowDocs);
    // The fourth request is the one for b.html: /start, the page it redirects to and a.txt come
    // before it.
    stopped.interruptWhen = [&] { return server.requests().size() == 4; };
    ASSERT_EQ(runProgram(stopped).exitCode, 0);
    ASSERT_EQ(targets(server, 0), (std::vector<std::string>{"/start", "/docs/index.html",
                                                            "/docs/a.txt", "/docs/b.html"}));

    // Seen from /docs/b.html, "../top.txt" is /top.txt, outside /docs/, while "c.txt" is
    // /docs/c.txt, inside it. The page is read only by the second run, so that run has to know the
    // scope without asking /start again.
    server.addFor("/docs/b.html", {okReply("text/html", "<a href=\"../top.txt\">up</a>"
                                                        "<a href=\"c.txt\">c</a>")});
    server.addFor("/docs/c.txt", textPage("/docs/c.txt"));
    // This page is not expected to be asked for. It has a reply so that a wrong scope shows up
    // plainly as an extra target below.
    server.addFor("/top.txt", textPage("/top.txt"));
    const ProgramResult again = runProgram(program("data", belowDocs));
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(targets(server, 4), (std::vector<std::string>{"/docs/b.html", "/docs/c.txt"}));
}

// The start page and a.txt are done when each case begins. Asking for all five again shows that
// the old list was dropped, and the printed line gives the reason for it.
TEST_F(JournalRun, OtherAdmittingOptionsOrDashZStartAStoppedJobAfresh) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Only the beginning of the expected line, as hasLineStarting() compares prefixes.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"another depth limit", {"-D5"}, "Starting '" + start + "' afresh: its last run, left"},
        {"-Z", {"-Z"}, "Starting '" + start + "' afresh, as -Z asks."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = "data" + std::to_string(n++);
        runStoppedAtB(data);
        const std::size_t before = server.requests().size();
        // Unlike a resumed run, this one needs replies for the start page and a.txt as well, which
        // runAll() supplies.
        ProgramResult result = runAll(data, c.options);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_TRUE(hasLineStarting(result, c.line)) << result.out;
        EXPECT_EQ(
            targets(server, before),
            (std::vector<std::string>{"/index.html", "/a.txt", "/b.txt", "/c.txt", "/d.txt"}));
    }
}

TEST_F(JournalRun, ASecondRunOnTheSameDataDirectoryIsKeptOutWithExitCode3) {
    // The stalled start page keeps the first run alive, and with it its hold on the data
    // directory, for as long as the test needs.
    server.addFor("/index.html", stalled());
    ProgramResult second;
    std::size_t asked = 0;
    const ProgramResult firstResult = whileHeld(1, [&] {
        second = runProgram(program("data"));
        // Counted while the first run is still held. The one request expected is the first run's
        // own, for the start page.
        asked = server.requests().size();
    });
    EXPECT_EQ(second.exitCode, 3) << second.out;
    EXPECT_TRUE(hasLineStarting(second, "Can't use the data directory 'data': it is in use by"
                                        " another run!"))
        << second.out;
    EXPECT_EQ(asked, 1u) << "the second run asks for nothing";
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.out;
}

// A body being received lies in the state folder, not in the tree: a copy
// of the tree taken meanwhile holds nothing but items.
TEST_F(JournalRun, ABodyBeingReceivedLiesInTheStateFolder) {
    // The header promises 100 bytes but only 13 are sent before the connection stalls, so the body
    // stays incomplete until the run is stopped.
    ScriptedConnection half{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 100\r\n\r\nthe first ten"};
    half.end = ScriptEnd::Stall;
    server.addFor("/index.html", half);
    const std::string data = work + "/data";
    const std::string parts = data + "/.quillomat/parts";
    // The optional tells a condition that never came true, which leaves it without a value, from a
    // tree that was looked at and found empty.
    std::optional<std::vector<std::string>> tree;
    ProgramRun run = program("data");
    // The condition does two jobs: it waits until a part file exists, and it records the tree at
    // that moment. The tree has to be read before the signal goes out, since the part file is gone
    // after Stop.
    run.interruptWhen = [&] {
        if (filesBelow(parts).empty())
            return false;
        tree = filesBelow(data); // the state folder aside
        return true;
    };
    const ProgramResult result = runProgram(run);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    ASSERT_TRUE(tree.has_value()) << result.out;
    EXPECT_EQ(*tree, std::vector<std::string>{});
    EXPECT_EQ(filesBelow(parts), std::vector<std::string>{}) << "Stop takes the part file away";
}

TEST_F(JournalRun, ARefusedStateFolderLeavesTheJobWithoutAJournalAndExitCode3) {
    ASSERT_EQ(mkdir((work + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/data/.quillomat").c_str(), 0755), 0);
    // mkdir() applies the umask to its mode: under 077 the folder would come out as 0700, the very
    // mode the program accepts. chmod() is not affected by it.
    ASSERT_EQ(chmod((work + "/data/.quillomat").c_str(), 0755), 0) << "whatever the umask";
    const ProgramResult result = runAll("data");
    EXPECT_EQ(result.exitCode, 3) << result.out;
    EXPECT_TRUE(hasLineStarting(result, "Can't use the state folder 'data/.quillomat': its mode is"
                                        " 0755, not 0700!"))
        << result.out;
    EXPECT_TRUE(hasLineStarting(result, "Going on without the journal.")) << result.out;
    // The crawl itself goes on to the last page; only the exit code and the two messages tell of
    // the refusal.
    EXPECT_EQ(readFile(work + "/data/127.0.0.1/d.txt"), "text of /d.txt\n");
    // The refused folder is left as it was found: neither a journal nor a part file is written
    // into it.
    EXPECT_EQ(filesBelow(work + "/data/.quillomat"), std::vector<std::string>{});
}

// What the last run learnt that decides where URLs are asked and which pages
// are converted is taken up with its list: a server that moved to https is
// asked there, and the pages stored before Stop are converted with the rest.
TEST_F(JournalRun, AJobTakenUpAgainKeepsItsHttpsServersAndItsPagesToConvert) {
    // Nothing listens at port 1: the https items fail at once.
    const std::string https = "https://127.0.0.1:1";
    // The link to b.html is written with its full URL on purpose, so that its later conversion to
    // a local reference can be seen in the stored file.
    server.addFor("/index.html", {okReply("text/html", "<a href=\"/moved\">m</a><a href=\"" +
                                                           server.url("/b.html") + "\">b</a>")});
    server.addFor("/moved", {"HTTP/1.0 301 Moved\r\nLocation: " + https +
                             "/moved\r\nContent-Length: 0\r\n\r\n"});
    server.addFor("/b.html", stalled());
    ProgramRun stopped = program("data", {"-K"});
    stopped.interruptWhen = [&] { return server.requests().size() == 3; };
    ASSERT_EQ(runProgram(stopped).exitCode, 0);

    server.addFor("/b.html", {okReply("text/html", "<a href=\"c.txt\">c</a>")});
    // c.txt would be answered over http, so a run that had forgotten the move to https would show
    // a second target below.
    server.addFor("/c.txt", textPage("/c.txt"));
    const ProgramResult again = runProgram(program("data", {"-K"}));
    EXPECT_EQ(targets(server, 3), std::vector<std::string>{"/b.html"})
        << "c.txt is asked over https, where its server moved\n"
        << again.out;
    EXPECT_TRUE(hasLineStarting(again, "Trying '" + https + "/c.txt'...")) << again.out;
    // The start page, stored before Stop, now refers to b.html on disk.
    const std::string index = readFile(work + "/data/127.0.0.1/index.html");
    // The full URL must be gone from the stored page, while the name b.html must still be there:
    // the link was rewritten, not removed.
    EXPECT_EQ(index.find(server.url("/b.html")), std::string::npos) << index;
    EXPECT_NE(index.find("b.html"), std::string::npos) << index;
    JournalAfter after(work + "/data");
    ASSERT_NE(after.journal, nullptr);
    const std::optional<JournalItem> record = journalFindItem(after.journal, start);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->converted);
}

// A refusal keeps the rule that made it; a 304 renews the record of the copy
// it found current.
TEST_F(JournalRun, TheJournalKeepsARefusalsRuleAndWhatA304Said) {
    const std::string dated = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nLast-Modified: "
                              "Mon, 01 Jun 2026 10:00:00 GMT\r\nETag: \"v1\"\r\n"
                              "Content-Length: 15\r\n\r\ntext of /a.txt\n";
    // Each run asks for every reply anew, so all are scripted again each time; only that of a.txt
    // differs. b.txt gets none, because robots.txt keeps the run from asking for it.
    const auto serveRun = [&](const std::string& aReply) {
        server.addFor("/robots.txt", {okReply("text/plain", "User-agent: *\nDisallow: /b.txt\n")});
        server.addFor("/index.html", indexPage());
        server.addFor("/a.txt", {aReply});
        for (const char* page : {"/c.txt", "/d.txt"})
            server.addFor(page, textPage(page));
        return runProgram(program("data", {"-R", "-U"}));
    };
    ASSERT_EQ(serveRun(dated).exitCode, 0);
    // This reply has no ETag, Last-Modified or Content-Type, and its Content-Length is 0. What the
    // record holds of these afterwards can only come from the first run.
    const ProgramResult again = serveRun("HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(again.exitCode, 0) << again.out;

    JournalAfter after(work + "/data");
    ASSERT_NE(after.journal, nullptr);
    // This lookup takes the start URL alone, without the options that journalLastJob() also
    // compares.
    const std::optional<JournalJob> job = journalLastJobOf(after.journal, start);
    ASSERT_TRUE(job.has_value());
    // Refused URLs count as finished too, which is why b.txt can be looked for here.
    const std::vector<JournalUrl> urls = journalFinished(after.journal, job->id);
    const auto b = std::find_if(urls.begin(), urls.end(), [&](const JournalUrl& url) {
        return url.url == server.url("/b.txt");
    });
    ASSERT_NE(b, urls.end());
    EXPECT_EQ(b->state, UrlState::Refused);
    EXPECT_EQ(b->rule, "robots.txt");
    const std::optional<JournalItem> a = journalFindItem(after.journal, server.url("/a.txt"));
    ASSERT_TRUE(a.has_value());
    // The status is that of the latest reply, while the type and the size of 15 bytes still
    // describe the stored copy and not the empty 304.
    EXPECT_EQ(a->status, 304);
    EXPECT_EQ(a->lastModified, "Mon, 01 Jun 2026 10:00:00 GMT");
    EXPECT_EQ(a->etag, "\"v1\"") << "a 304 without a tag keeps the copy's";
    EXPECT_EQ(a->mediaType, "text/plain");
    EXPECT_EQ(a->size, 15);
}

TEST(AdmittingOptions, ExtensionListsThatAdmitTheSameLinksAreTheSameJob) {
    // All other settings keep their value-initialized state, so two forms can differ only through
    // the extension list.
    const auto form = [](std::optional<std::string> extensions) {
        Settings settings{};
        settings.extensions = std::move(extensions);
        return admittingOptions(settings);
    };
    // Letter case, order and the choice between comma and space make no difference; in the next
    // pair neither do empty entries and repeats.
    EXPECT_EQ(form("html,PDF"), form("pdf html"));
    EXPECT_EQ(form("pdf;;html pdf"), form("html,pdf"));
    EXPECT_NE(form("html"), form("html,pdf"));
    // No list at all and a list without entries are two different things, and neither equals a
    // list that names an extension.
    EXPECT_NE(form(std::nullopt), form(","));
    EXPECT_NE(form(","), form("html"));
}

// The change reports in a state folder, by name.
std::vector<std::string> reportsIn(const std::string& folder) {
    // With the error code, a folder that can't be opened gives an empty list and no exception.
    // Everything starting with "changes-" is taken, so a user's changes-notes.jsonl counts, but
    // changes.jsonl.part does not. The names are sorted because a directory is read in no fixed
    // order.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("changes-"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The stamp is in UTC and of fixed width, so names sort by time: time 0 gives
// changes-19700101T000000Z. The extension is left for the caller to add.
std::string reportName(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string("changes-") + stamp;
}

TEST_F(JournalRun, ASecondRunOverAChangedSiteReportsWhatChanged) {
    const ProgramResult first = runAll("data");
    ASSERT_EQ(first.exitCode, 0) << first.out;
    EXPECT_FALSE(hasLineStarting(first, "Changes since")) << "nothing to compare with";
    const std::string folder = work + "/data/.quillomat";
    EXPECT_EQ(reportsIn(folder), std::vector<std::string>{});

    // Each page of the first run answers otherwise; e.txt is new, f.txt too
    // large for -S, and g.txt, gone, was never stored.
    std::string html;
    // Seven links of 22 bytes each make 154 bytes, so the start page itself stays below the limit
    // of 500 that f.txt exceeds.
    for (const char* page : {"a", "b", "c", "d", "e", "f", "g"})
        html += std::string("<a href=\"") + page + ".txt\">x</a>\n";
    server.addFor("/index.html", {okReply("text/html", html)});
    server.addFor("/a.txt", {okReply("text/plain", "a new text\n")});
    server.addFor("/b.txt", {"HTTP/1.0 304 Not Modified\r\n\r\n"});
    server.addFor("/c.txt", {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    // Nothing is sent before the reset, so d.txt has no status at all. Its row in the report has a
    // null status and a reason instead.
    ScriptedConnection reset{""};
    reset.end = ScriptEnd::Reset;
    server.addFor("/d.txt", reset);
    server.addFor("/e.txt", textPage("/e.txt"));
    server.addFor("/f.txt", {okReply("text/plain", std::string(1000, 'f'))});
    server.addFor("/g.txt", {"HTTP/1.0 410 Gone\r\nContent-Length: 0\r\n\r\n"});
    // The size limit makes the options differ from those of the first run, yet the items are still
    // compared with what that run left.
    const ProgramResult second = runProgram(program("data", {"-S500"}));
    EXPECT_EQ(second.exitCode, 3) << "d.txt failed\n" << second.out;

    const std::vector<std::string> reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1u);
    // New is e.txt; changed are the start page and a.txt; unchanged b.txt, gone c.txt, refused
    // f.txt and failed d.txt. g.txt is in none of the counts.
    EXPECT_TRUE(hasLineStarting(second, "Changes since the last run: 1 new, 2 changed,"
                                        " 1 unchanged, 1 gone, 1 refused, 1 failed; listed in"
                                        " 'data/.quillomat/" +
                                            reports[0] + "'."))
        << second.out;
    // Only the length is compared, as the time can't be known beforehand. It also shows that the
    // name has no number added, which happens only when the plain name is taken.
    EXPECT_EQ(reports[0].size(), std::string("changes-20270102T222205Z.jsonl").size());
    std::vector<nlohmann::json> lines;
    std::istringstream text(readFile(folder + "/" + reports[0]));
    for (std::string line; std::getline(text, line);)
        lines.push_back(nlohmann::json::parse(line));
    // Status and reason are passed as JSON values so that nullptr becomes a JSON null, which is
    // what the report holds where there is nothing to say.
    const auto row = [&](const std::string& path, const char* state, nlohmann::json status,
                         nlohmann::json reason) {
        return nlohmann::json{
            {"url", server.url(path)}, {"state", state}, {"status", status}, {"reason", reason}};
    };
    // The rows stand in the order in which the start page links the items, so the comparison also
    // checks the order of the report.
    EXPECT_EQ(lines, (std::vector<nlohmann::json>{
                         row("/index.html", "changed", 200, nullptr),
                         row("/a.txt", "changed", 200, nullptr),
                         row("/b.txt", "unchanged", 304, nullptr),
                         row("/c.txt", "gone", 404, nullptr),
                         row("/d.txt", "failed", nullptr, "connection broken"),
                         row("/e.txt", "new", 200, nullptr),
                         row("/f.txt", "refused", nullptr, "size limit"),
                     }));
    EXPECT_EQ(std::filesystem::status(folder + "/" + reports[0]).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(JournalRun, ReportsOfOneSecondAreNumberedAndTheLastTwentyKept) {
    ASSERT_EQ(runAll("data").exitCode, 0);
    // Twenty reports from now on, as a clock set back would leave them, and
    // what is no report.
    const std::string folder = work + "/data/.quillomat";
    // The names cover this second and the 19 after it. Whichever of these the second run writes
    // its report in, the plain name is already taken.
    const std::time_t now = std::time(nullptr);
    for (int second = 0; second < 20; ++second)
        writeFile(folder + "/" + reportName(now + second) + ".jsonl", "kept\n");
    // It begins like a report but has no time stamp, so it must neither be removed nor counted
    // among the twenty.
    writeFile(folder + "/changes-notes.jsonl", "mine\n");

    const ProgramResult second = runAll("data");
    EXPECT_EQ(second.exitCode, 0) << second.out;
    std::vector<std::string> made;
    for (const std::string& name : reportsIn(folder)) {
        // The content tells the prepared reports from the rest. What remains is the new report and
        // the notes, in that order, because a digit sorts before the letter n.
        if (readFile(folder + "/" + name) != "kept\n")
            made.push_back(name);
    }
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1], "changes-notes.jsonl");
    const std::string report = folder + "/" + made[0];
    EXPECT_TRUE(made[0].ends_with("Z-2.jsonl")) << made[0];
    const std::string text = readFile(report);
    // One line for each item of the run: the start page and the four pages.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    // Of the twenty-one reports, the oldest went.
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + reportName(now) + ".jsonl"));
    // Twenty prepared reports and the new one, less the oldest, leave twenty; the notes file makes
    // it twenty-one.
    EXPECT_EQ(reportsIn(folder).size(), 21u);
}

TEST_F(JournalRun, AChangeReportThatCannotBeWrittenIsOneLineAndExitCode3) {
    ASSERT_EQ(runAll("data").exitCode, 0);
    // A directory under the name of the temporary file makes opening it for writing fail, whatever
    // rights the test runs with. It is made after the first run, which creates the state folder
    // around it.
    ASSERT_EQ(mkdir((work + "/data/.quillomat/changes.jsonl.part").c_str(), 0700), 0);
    const ProgramResult second = runAll("data");
    EXPECT_EQ(second.exitCode, 3) << second.out;
    EXPECT_TRUE(hasLineStarting(second, "Can't write the change report"
                                        " 'data/.quillomat/changes.jsonl.part': Is a directory!"))
        << second.out;
    EXPECT_FALSE(hasLineStarting(second, "Changes since")) << second.out;
    EXPECT_EQ(readFile(work + "/data/127.0.0.1/d.txt"), "text of /d.txt\n");
}

// The program asked for the lists of `starts` in the journal of "data".
ProgramResult exportLists(const std::string& work, const std::string& file,
                          const std::vector<std::string>& starts) {
    // No crawl options are passed, only the data directory and the list file, so the job is found
    // by its start URL alone. A file of "-" means standard output.
    ProgramRun run;
    run.workDir = work;
    run.args = {"-Tdata", "--export-list=" + file};
    run.args.insert(run.args.end(), starts.begin(), starts.end());
    return runProgram(run);
}

TEST_F(JournalRun, ExportListWritesTheLastJobsListAndNamesAStartUrlWithoutOne) {
    ASSERT_EQ(runAll("data").exitCode, 0);
    const std::size_t asked = server.requests().size();
    const std::string none = server.url("/none");
    // One start URL has a job and the other has none. The missing one is named on the error
    // output, but as something was exported the exit code stays 0.
    const ProgramResult result = exportLists(work, "list.txt", {start, none});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "quillomat: the journal of \"data\" holds no job for \"" + none + "\"\n");
    std::string expected;
    for (const char* path : {"/index.html", "/a.txt", "/b.txt", "/c.txt", "/d.txt"})
        expected += server.url(path) + "\n";
    EXPECT_EQ(readFile(work + "/list.txt"), expected);
    EXPECT_EQ(server.requests().size(), asked) << "nothing is crawled";

    // The same on standard output, and the list file as the program reads it.
    const ProgramResult out = exportLists(work, "-", {start});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.out, expected);
    // The file is read back through the program's own start list code, so the export is shown to
    // be usable as input, with order and number of URLs kept.
    StartList list;
    ASSERT_EQ(startListAddFile(list, work + "/list.txt"), 0);
    std::string read;
    for (const std::string& url : takeAllStartUrls(list))
        read += url + "\n";
    EXPECT_EQ(read, expected);
}

TEST_F(JournalRun, ExportListReadsTheJournalOfARunThatHoldsIt) {
    server.addFor("/index.html", indexPage());
    server.addFor("/a.txt", textPage("/a.txt"));
    server.addFor("/b.txt", stalled());
    ProgramResult result;
    // After three requests the held run waits at b.txt. c.txt and d.txt have not been asked yet
    // but are already in its list, so the export must name all five.
    const ProgramResult crawled = whileHeld(3, [&] { result = exportLists(work, "-", {start}); });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, start + "\n" + server.url("/a.txt") + "\n" + server.url("/b.txt") + "\n" +
                              server.url("/c.txt") + "\n" + server.url("/d.txt") + "\n");
    EXPECT_EQ(crawled.exitCode, 0) << crawled.out;
}

TEST_F(JournalRun, ExportListEndsWithTwoWhenNothingIsExportedOrTheFileCannotBeWritten) {
    // No run has been made yet, so there is no data directory either. The message is the same as
    // for a journal that lacks the start URL.
    const ProgramResult noJournal = exportLists(work, "list.txt", {start});
    EXPECT_EQ(noJournal.exitCode, 2);
    EXPECT_EQ(noJournal.err,
              "quillomat: the journal of \"data\" holds no job for \"" + start + "\"\n");
    const ProgramResult noStart = exportLists(work, "list.txt", {});
    EXPECT_EQ(noStart.exitCode, 2);
    EXPECT_EQ(noStart.err, "quillomat: --export-list needs start URLs\n");

    ASSERT_EQ(runAll("data").exitCode, 0);
    const std::string folder = work + "/folder";
    // The list file is given the name of an existing directory, which can't be replaced by a file.
    // The file inside shows afterwards that the directory was left alone.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/mine.txt", "mine\n");
    const ProgramResult cannotWrite = exportLists(work, "folder", {start});
    EXPECT_EQ(cannotWrite.exitCode, 2);
    EXPECT_EQ(cannotWrite.err,
              "quillomat: cannot write the list file \"folder\": Is a directory\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the top level is listed. list.txt is missing too, so the two exports that failed
    // earlier left no empty file behind.
    EXPECT_EQ(names, (std::vector<std::string>{"data", "folder"})) << "no temporary file is left";
    EXPECT_EQ(readFile(folder + "/mine.txt"), "mine\n");
}

} // namespace
