/*
 * Checks how messages pass between threads: blocking sends, queued posts, copied texts, and the
 * drain that a wake hook triggers. The test thread creates each window and so owns it, while
 * worker threads send and post to it. Window procedures find their recorder through the window
 * pointer and note what arrives, and the tests compare that record with the expected order.
 * Messages from a worker are handled only when the owner runs WinGetMsg or WinDrainMsgs, so a test
 * that left out that step before joining a blocked sender would hang.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The vector and the thread id need no lock, because the procedures write them on the window's own
// thread, which is also the one that checks them. The flag is atomic because a worker polls it.
struct Recorder {
    std::thread::id handledOn;
    std::vector<std::uint32_t> msgs;
    std::atomic<bool> inside{false};
};

// Returns mp1 + 1 so that a sender can tell the procedure's own answer from a default: 41 gives
// 42, while a refused send gives 0.
MRESULT recordProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM) {
    auto* rec = static_cast<Recorder*>(WinQueryWindowPtr(window));
    if (rec == nullptr)
        return 0;
    rec->handledOn = std::this_thread::get_id();
    rec->msgs.push_back(msg);
    return mp1 + 1;
}

// WM_USER opens a "modal dialog": a nested loop that runs until WM_USER + 2.
MRESULT modalProc(HWND window, std::uint32_t msg, MPARAM, MPARAM) {
    auto* rec = static_cast<Recorder*>(WinQueryWindowPtr(window));
    if (msg == WM_USER) {
        // Set only once the procedure is running, so a worker that waits for the flag sends into
        // the nested loop and not the outer one.
        rec->inside = true;
        QMSG inner{};
        while (WinGetMsg(&inner)) {
            WinDispatchMsg(&inner);
            // Tested after the dispatch, so the closing message is recorded by a nested call of
            // this procedure before the loop ends.
            if (inner.msg == WM_USER + 2)
                break;
        }
        return 0;
    }
    if (msg != WM_DESTROY)
        rec->msgs.push_back(msg);
    return 0;
}

} // namespace

TEST(WindowMessages, SendFromOwnerThreadCallsProcedureDirectly) {
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    EXPECT_EQ(WinSendMsg(window, WM_USER + 5, 41, 0), 42u);
    EXPECT_EQ(rec.handledOn, std::this_thread::get_id());
    WinDestroyWindow(window);
    // WinDestroyWindow calls the procedure with WM_DESTROY before it returns, so the recorder must
    // outlive the window.
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 5, WM_DESTROY}));
    EXPECT_FALSE(WinIsWindow(window));
}

TEST(WindowMessages, CrossThreadSendBlocksUntilOwnerHandlesIt) {
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    std::atomic<bool> returned{false};
    MRESULT result = 0;
    std::thread worker([&] {
        result = WinSendMsg(window, WM_USER + 1, 9, 0);
        returned = true;
        WinPostMsg(window, WM_USER + 2, 0, 0);
    });
    // Gives the worker time to enter the send. A worker that starts late also leaves the flag
    // false, so slow scheduling cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "the send must wait for the owner's loop";
    QMSG msg{};
    // One call does both jobs: it runs the procedure for the send, which frees the worker, and
    // goes on waiting until the worker's post arrives to be returned.
    ASSERT_TRUE(WinGetMsg(&msg));
    EXPECT_EQ(msg.msg, WM_USER + 2u) << "sends are handled inside WinGetMsg, posts returned";
    WinDispatchMsg(&msg);
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(rec.handledOn, std::this_thread::get_id());
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    WinDestroyWindow(window);
}

TEST(WindowMessages, DestroyedOrUnknownWindowReturnsAtOnce) {
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    WinDestroyWindow(window);
    // Both start with the opposite of the expected answer, so a call that left them untouched
    // would be noticed. No loop runs here, so a send that waited would hang the join.
    MRESULT result = 1;
    bool posted = true;
    std::thread worker([&] {
        result = WinSendMsg(window, WM_USER, 5, 0);
        posted = WinPostMsg(window, WM_USER, 5, 0);
    });
    worker.join();
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(posted);
    EXPECT_EQ(WinSendMsg(0, WM_USER, 1, 0), 0u);
    EXPECT_EQ(WinSendMsg(0xFFFFFFF0u, WM_USER, 1, 0), 0u);
}

TEST(WindowMessages, SenderBlockedOnDestroyedWindowIsReleasedWithZero) {
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    std::atomic<bool> returned{false};
    MRESULT result = 1;
    std::thread worker([&] {
        result = WinSendMsg(window, WM_USER, 5, 0);
        returned = true;
    });
    // Lets the send get queued before the window goes. If it came later, the zero would come from
    // the unknown-window case and not from the release of a waiting sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    WinDestroyWindow(window);
    worker.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_DESTROY}))
        << "the queued send never reaches the procedure";
}

TEST(WindowMessages, DrainHandlesSendsAndPostsThroughWakeHook) {
    static std::atomic<int> wakes{0};
    // A static keeps its value when the test is repeated in one process, so it is reset before the
    // hook can count.
    wakes = 0;
    WinSetWakeHook([] { ++wakes; });
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    MRESULT result = 0;
    std::thread worker([&] { result = WinSendMsg(window, WM_USER + 3, 1, 0); });
    // The hook firing tells the owner that the send is there to be taken, so a single drain is
    // enough to release the worker.
    while (wakes == 0)
        std::this_thread::yield();
    EXPECT_TRUE(WinDrainMsgs());
    worker.join();
    EXPECT_EQ(result, 2u);
    WinPostMsg(window, WM_USER + 4, 0, 0);
    // The quit sits between two posts: the first drain handles WM_USER + 4 and stops with false,
    // and the second finds WM_USER + 6 still queued and returns true.
    WinPostQuitMsg();
    WinPostMsg(window, WM_USER + 6, 0, 0);
    EXPECT_FALSE(WinDrainMsgs()) << "WM_QUIT ends the drain";
    EXPECT_TRUE(WinDrainMsgs());
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 3, WM_USER + 4, WM_USER + 6}));
    WinSetWakeHook(nullptr);
    WinDestroyWindow(window);
}

TEST(WindowMessages, SendIsHandledWhileOwnerRunsNestedLoop) {
    // A modal dialog runs its own loop inside a procedure; the worker's send
    // must be handled there rather than wait for the outer loop.
    Recorder rec;
    HWND window = WinCreateWindow(modalProc, &rec);
    WinPostMsg(window, WM_USER, 0, 0);
    std::thread worker([&] {
        while (!rec.inside)
            std::this_thread::yield();
        WinSendMsg(window, WM_USER + 1, 0, 0);
        WinPostMsg(window, WM_USER + 2, 0, 0);
    });
    QMSG msg{};
    ASSERT_TRUE(WinGetMsg(&msg));
    // Does not return until the nested loop has seen WM_USER + 2, so both of the worker's messages
    // are recorded inside this one dispatch.
    WinDispatchMsg(&msg);
    worker.join();
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    WinDestroyWindow(window);
}

namespace {

// Records the text of every copy and the send that follows them.
struct CopyRecorder {
    std::vector<std::string> texts;
};

// For a copy, mp1 points to the text, which is stored as a string of its own behind the message's
// offset: "a" under WM_USER + 1 becomes "1:a". The closing send carries no text, so it is told
// apart first, and it posts the quit that ends the owner's loop.
MRESULT copyProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    auto* rec = static_cast<CopyRecorder*>(WinQueryWindowPtr(window));
    if (rec == nullptr || msg == WM_DESTROY)
        return 0;
    EXPECT_EQ(mp2, 0u);
    if (msg == WM_USER + 9) {
        WinPostQuitMsg();
        rec->texts.push_back("send");
    } else {
        rec->texts.push_back(std::to_string(msg - WM_USER) + ":" +
                             reinterpret_cast<const char*>(mp1));
    }
    return 0;
}

bool postText(HWND window, std::uint32_t msg, const std::string& text,
              CopyKeep keep = CopyKeep::Every) {
    // The size counts the terminating null, which the procedure needs to read the bytes as a C
    // string.
    return WinPostMsgCopy(window, msg, text.c_str(), text.size() + 1, keep);
}

} // namespace

TEST(WindowCopies, EveryCopyArrivesInOrderBeforeTheSendThatFollowsThem) {
    // More copies than the queue holds: the sender waits for room, the owner's
    // loop takes them in batches, and the send comes after the last of them.
    CopyRecorder rec;
    HWND window = WinCreateWindow(copyProc, &rec);
    const int count = static_cast<int>(WIN_COPY_LIMIT) * 3;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back("1:line " + std::to_string(i));
    expected.push_back("send");
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(postText(window, WM_USER + 1, "line " + std::to_string(i)));
        WinSendMsg(window, WM_USER + 9, 0, 0);
    });
    QMSG msg{};
    while (WinGetMsg(&msg))
        WinDispatchMsg(&msg);
    worker.join();
    EXPECT_EQ(rec.texts, expected);
    WinDestroyWindow(window);
}

TEST(WindowCopies, ALatestCopyReplacesTheOneStillWaitingAndOthersStay) {
    CopyRecorder rec;
    HWND window = WinCreateWindow(copyProc, &rec);
    // The copies must come from another thread, since the owner's own would be delivered at once
    // and never wait to be replaced.
    std::thread worker([&] {
        postText(window, WM_USER + 3, "old status", CopyKeep::Latest);
        postText(window, WM_USER + 1, "a");
        postText(window, WM_USER + 3, "new status", CopyKeep::Latest);
        postText(window, WM_USER + 1, "b");
    });
    worker.join();
    EXPECT_TRUE(rec.texts.empty()) << "nothing is delivered before the owner takes it";
    EXPECT_TRUE(WinDrainMsgs());
    // The new status stands where it was posted, after "a", and does not inherit the place of the
    // old one.
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"1:a", "3:new status", "1:b"}));
    WinDestroyWindow(window);
}

TEST(WindowCopies, OwnThreadIsServedAtOnceAndAGoneWindowRefuses) {
    CopyRecorder rec;
    HWND window = WinCreateWindow(copyProc, &rec);
    EXPECT_TRUE(postText(window, WM_USER + 1, "direct"));
    EXPECT_EQ(rec.texts, std::vector<std::string>{"1:direct"});
    WinDestroyWindow(window);
    EXPECT_FALSE(postText(window, WM_USER + 1, "late"));
}

TEST(WindowCopies, DestroyingTheWindowReleasesASenderWaitingForRoom) {
    CopyRecorder rec;
    HWND window = WinCreateWindow(copyProc, &rec);
    std::atomic<int> posted{0};
    bool refused = false;
    std::thread worker([&] {
        // The owner never drains: the sender fills the queue and then waits.
        while (postText(window, WM_USER + 1, "x"))
            ++posted;
        refused = true;
    });
    // After this many accepted copies the worker is in the next call or about to make it.
    // Destroying the window refuses that call in either case, so the count ends exactly at the
    // limit.
    while (posted < static_cast<int>(WIN_COPY_LIMIT))
        std::this_thread::yield();
    WinDestroyWindow(window);
    worker.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(posted, static_cast<int>(WIN_COPY_LIMIT));
    EXPECT_TRUE(rec.texts.empty()) << "the queued copies are dropped with the window";
}

TEST(WindowCopies, ALoopDrivenByTheWakeHookTakesEveryCopyAndIsToldWhenToComeBack) {
    // The way Qt's loop drains: on a wake, or when the batch it was told of is due.
    using Clock = std::chrono::steady_clock;
    static std::atomic<bool> woken{false};
    woken = false;
    WinSetWakeHook([] { woken = true; });
    CopyRecorder rec;
    HWND window = WinCreateWindow(copyProc, &rec);
    const int count = static_cast<int>(WIN_COPY_LIMIT) * 2;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            postText(window, WM_USER + 1, std::to_string(i));
        WinSendMsg(window, WM_USER + 9, 0, 0);
    });
    auto due = Clock::time_point::max();
    bool quit = false;
    while (!quit) {
        // The flag is cleared before the drain, so a wake that comes during the drain is kept for
        // the next round.
        if (woken.exchange(false) || Clock::now() >= due) {
            std::chrono::milliseconds batchDue{};
            quit = !WinDrainMsgs(&batchDue);
            // A negative time means that no batch is waiting, so only a wake can start the next
            // drain.
            due = batchDue.count() >= 0 ? Clock::now() + batchDue : Clock::time_point::max();
        }
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_EQ(rec.texts.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(rec.texts[count - 1], "1:" + std::to_string(count - 1));
    EXPECT_EQ(rec.texts.back(), "send");
    WinSetWakeHook(nullptr);
    WinDestroyWindow(window);
}
