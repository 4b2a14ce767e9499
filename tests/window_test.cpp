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

MsgResult recordProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam) {
    auto* rec = static_cast<Recorder*>(windowData(window));
    if (rec == nullptr)
        return 0;
    rec->handledOn = std::this_thread::get_id();
    rec->msgs.push_back(msg);
    return mp1 + 1;
}

// WM_USER opens a "modal dialog": a nested loop that runs until WM_USER + 2.
MsgResult modalProc(WindowId window, std::uint32_t msg, MsgParam, MsgParam) {
    auto* rec = static_cast<Recorder*>(windowData(window));
    if (msg == WM_USER) {
        rec->inside = true;
        WindowMessage inner{};
        while (windowGetMessage(&inner)) {
            windowDispatch(&inner);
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
    WindowId window = windowCreate(recordProc, &rec);
    EXPECT_EQ(windowSend(window, WM_USER + 5, 41, 0), 42u);
    EXPECT_EQ(rec.handledOn, std::this_thread::get_id());
    windowDestroy(window);
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 5, WM_DESTROY}));
    EXPECT_FALSE(windowExists(window));
}

TEST(WindowMessages, CrossThreadSendBlocksUntilOwnerHandlesIt) {
    Recorder rec;
    WindowId window = windowCreate(recordProc, &rec);
    std::atomic<bool> returned{false};
    MsgResult result = 0;
    std::thread worker([&] {
        result = windowSend(window, WM_USER + 1, 9, 0);
        returned = true;
        windowPost(window, WM_USER + 2, 0, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "the send must wait for the owner's loop";
    WindowMessage msg{};
    ASSERT_TRUE(windowGetMessage(&msg));
    EXPECT_EQ(msg.msg, WM_USER + 2u) << "sends are handled inside windowGetMessage, posts returned";
    windowDispatch(&msg);
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(rec.handledOn, std::this_thread::get_id());
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    windowDestroy(window);
}

TEST(WindowMessages, DestroyedOrUnknownWindowReturnsAtOnce) {
    Recorder rec;
    WindowId window = windowCreate(recordProc, &rec);
    windowDestroy(window);
    MsgResult result = 1;
    bool posted = true;
    std::thread worker([&] {
        result = windowSend(window, WM_USER, 5, 0);
        posted = windowPost(window, WM_USER, 5, 0);
    });
    worker.join();
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(posted);
    EXPECT_EQ(windowSend(0, WM_USER, 1, 0), 0u);
    EXPECT_EQ(windowSend(0xFFFFFFF0u, WM_USER, 1, 0), 0u);
}

TEST(WindowMessages, SenderBlockedOnDestroyedWindowIsReleasedWithZero) {
    Recorder rec;
    WindowId window = windowCreate(recordProc, &rec);
    std::atomic<bool> returned{false};
    MsgResult result = 1;
    std::thread worker([&] {
        result = windowSend(window, WM_USER, 5, 0);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    windowDestroy(window);
    worker.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_DESTROY}))
        << "the queued send never reaches the procedure";
}

TEST(WindowMessages, DrainHandlesSendsAndPostsThroughWakeHook) {
    static std::atomic<int> wakes{0};
    wakes = 0;
    windowSetWakeHook([] { ++wakes; });
    Recorder rec;
    WindowId window = windowCreate(recordProc, &rec);
    MsgResult result = 0;
    std::thread worker([&] { result = windowSend(window, WM_USER + 3, 1, 0); });
    while (wakes == 0)
        std::this_thread::yield();
    EXPECT_TRUE(windowDrain());
    worker.join();
    EXPECT_EQ(result, 2u);
    windowPost(window, WM_USER + 4, 0, 0);
    windowPostQuit();
    windowPost(window, WM_USER + 6, 0, 0);
    EXPECT_FALSE(windowDrain()) << "WM_QUIT ends the drain";
    EXPECT_TRUE(windowDrain());
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 3, WM_USER + 4, WM_USER + 6}));
    windowSetWakeHook(nullptr);
    windowDestroy(window);
}

TEST(WindowMessages, SendIsHandledWhileOwnerRunsNestedLoop) {
    // A modal dialog runs its own loop inside a procedure; the worker's send
    // must be handled there rather than wait for the outer loop.
    Recorder rec;
    WindowId window = windowCreate(modalProc, &rec);
    windowPost(window, WM_USER, 0, 0);
    std::thread worker([&] {
        while (!rec.inside)
            std::this_thread::yield();
        windowSend(window, WM_USER + 1, 0, 0);
        windowPost(window, WM_USER + 2, 0, 0);
    });
    WindowMessage msg{};
    ASSERT_TRUE(windowGetMessage(&msg));
    windowDispatch(&msg);
    worker.join();
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    windowDestroy(window);
}

namespace {

// Records the text of every copy and the send that follows them.
struct CopyRecorder {
    std::vector<std::string> texts;
};

MsgResult copyProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
    auto* rec = static_cast<CopyRecorder*>(windowData(window));
    if (rec == nullptr || msg == WM_DESTROY)
        return 0;
    EXPECT_EQ(mp2, 0u);
    if (msg == WM_USER + 9) {
        windowPostQuit();
        rec->texts.push_back("send");
    } else {
        rec->texts.push_back(std::to_string(msg - WM_USER) + ":" +
                             reinterpret_cast<const char*>(mp1));
    }
    return 0;
}

bool postText(WindowId window, std::uint32_t msg, const std::string& text,
              CopyKeep keep = CopyKeep::Every) {
    return windowPostCopy(window, msg, text.c_str(), text.size() + 1, keep);
}

} // namespace

TEST(WindowCopies, EveryCopyArrivesInOrderBeforeTheSendThatFollowsThem) {
    // More copies than the queue holds: the sender waits for room, the owner's
    // loop takes them in batches, and the send comes after the last of them.
    CopyRecorder rec;
    WindowId window = windowCreate(copyProc, &rec);
    const int count = static_cast<int>(WINDOW_COPY_LIMIT) * 3;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back("1:line " + std::to_string(i));
    expected.push_back("send");
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(postText(window, WM_USER + 1, "line " + std::to_string(i)));
        windowSend(window, WM_USER + 9, 0, 0);
    });
    WindowMessage msg{};
    while (windowGetMessage(&msg))
        windowDispatch(&msg);
    worker.join();
    EXPECT_EQ(rec.texts, expected);
    windowDestroy(window);
}

TEST(WindowCopies, ALatestCopyReplacesTheOneStillWaitingAndOthersStay) {
    CopyRecorder rec;
    WindowId window = windowCreate(copyProc, &rec);
    std::thread worker([&] {
        postText(window, WM_USER + 3, "old status", CopyKeep::Latest);
        postText(window, WM_USER + 1, "a");
        postText(window, WM_USER + 3, "new status", CopyKeep::Latest);
        postText(window, WM_USER + 1, "b");
    });
    worker.join();
    EXPECT_TRUE(rec.texts.empty()) << "nothing is delivered before the owner takes it";
    EXPECT_TRUE(windowDrain());
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"1:a", "3:new status", "1:b"}));
    windowDestroy(window);
}

TEST(WindowCopies, OwnThreadIsServedAtOnceAndAGoneWindowRefuses) {
    CopyRecorder rec;
    WindowId window = windowCreate(copyProc, &rec);
    EXPECT_TRUE(postText(window, WM_USER + 1, "direct"));
    EXPECT_EQ(rec.texts, std::vector<std::string>{"1:direct"});
    windowDestroy(window);
    EXPECT_FALSE(postText(window, WM_USER + 1, "late"));
}

TEST(WindowCopies, DestroyingTheWindowReleasesASenderWaitingForRoom) {
    CopyRecorder rec;
    WindowId window = windowCreate(copyProc, &rec);
    std::atomic<int> posted{0};
    bool refused = false;
    std::thread worker([&] {
        // The owner never drains: the sender fills the queue and then waits.
        while (postText(window, WM_USER + 1, "x"))
            ++posted;
        refused = true;
    });
    while (posted < static_cast<int>(WINDOW_COPY_LIMIT))
        std::this_thread::yield();
    windowDestroy(window);
    worker.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(posted, static_cast<int>(WINDOW_COPY_LIMIT));
    EXPECT_TRUE(rec.texts.empty()) << "the queued copies are dropped with the window";
}

TEST(WindowCopies, ALoopDrivenByTheWakeHookTakesEveryCopyAndIsToldWhenToComeBack) {
    // The way Qt's loop drains: on a wake, or when the batch it was told of is due.
    using Clock = std::chrono::steady_clock;
    static std::atomic<bool> woken{false};
    woken = false;
    windowSetWakeHook([] { woken = true; });
    CopyRecorder rec;
    WindowId window = windowCreate(copyProc, &rec);
    const int count = static_cast<int>(WINDOW_COPY_LIMIT) * 2;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i)
            postText(window, WM_USER + 1, std::to_string(i));
        windowSend(window, WM_USER + 9, 0, 0);
    });
    auto due = Clock::time_point::max();
    bool quit = false;
    while (!quit) {
        if (woken.exchange(false) || Clock::now() >= due) {
            std::chrono::milliseconds batchDue{};
            quit = !windowDrain(&batchDue);
            due = batchDue.count() >= 0 ? Clock::now() + batchDue : Clock::time_point::max();
        }
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_EQ(rec.texts.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(rec.texts[count - 1], "1:" + std::to_string(count - 1));
    EXPECT_EQ(rec.texts.back(), "send");
    windowSetWakeHook(nullptr);
    windowDestroy(window);
}
