#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    std::thread::id handledOn;
    std::vector<std::uint32_t> msgs;
    std::atomic<bool> inside{false};
};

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
        rec->inside = true;
        QMSG inner{};
        while (WinGetMsg(&inner)) {
            WinDispatchMsg(&inner);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "the send must wait for the owner's loop";
    QMSG msg{};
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
    wakes = 0;
    WinSetWakeHook([] { ++wakes; });
    Recorder rec;
    HWND window = WinCreateWindow(recordProc, &rec);
    MRESULT result = 0;
    std::thread worker([&] { result = WinSendMsg(window, WM_USER + 3, 1, 0); });
    while (wakes == 0)
        std::this_thread::yield();
    EXPECT_TRUE(WinDrainMsgs());
    worker.join();
    EXPECT_EQ(result, 2u);
    WinPostMsg(window, WM_USER + 4, 0, 0);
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
    WinDispatchMsg(&msg);
    worker.join();
    EXPECT_EQ(rec.msgs, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    WinDestroyWindow(window);
}
