// Windows and their messages: the one channel between a worker thread and the window.
//
// A window is a handle to a record holding its procedure and its owning thread.
// windowSend from the owning thread calls the procedure directly; from any other
// thread it queues the message, wakes the owner and blocks until the procedure
// has returned. windowPost only queues. A handle that has been destroyed (or was
// never valid) makes both return 0 at once, so a worker outliving its window
// never blocks on it.
//
// windowPostCopy is the channel for a stream of small reports: it queues a copy
// of its data without waking the owner for each. The owner takes the copies in
// batches, at most one wake-up every WINDOW_BATCH_INTERVAL while they stream, and
// always before it handles a later send or post, so a send that follows them
// finds them handled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

using WindowId = std::uint32_t; // 0 is no window
using MsgParam = std::uintptr_t;
using MsgResult = std::uintptr_t;
using WindowProc = MsgResult (*)(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);

constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_COMMAND = 0x0020;
constexpr std::uint32_t WM_CLOSE = 0x0029;
constexpr std::uint32_t WM_QUIT = 0x002A;
constexpr std::uint32_t WM_HELP = 0x0022;
constexpr std::uint32_t WM_USER = 0x1000;

struct WindowMessage {
    WindowId window;
    std::uint32_t msg;
    MsgParam mp1;
    MsgParam mp2;
};

// Creates a window owned by the calling thread. `data` is the window's own word.
WindowId windowCreate(WindowProc proc, void* data);
// On the owning thread the procedure first gets WM_DESTROY. Sends still waiting
// for the window are released with 0, its posted messages dropped.
void windowDestroy(WindowId window);
void* windowData(WindowId window);
bool windowExists(WindowId window);

MsgResult windowSend(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);
bool windowPost(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam mp2);

// How long a copy may wait for its batch while copies stream in.
constexpr std::chrono::milliseconds WINDOW_BATCH_INTERVAL{15};
// The copies one thread's windows may have waiting; a sender that finds no
// room wakes the owner and waits for it to take them (the owner never waits).
constexpr std::size_t WINDOW_COPY_LIMIT = 4096;
constexpr std::size_t WINDOW_COPY_BYTES_LIMIT = 1 << 20;

enum class CopyKeep {
    Every,  // every copy is delivered, in the order posted
    Latest, // a newer copy replaces one of the same message still waiting
};

// Called on the window's thread with a copy just before the procedure gets it:
// a record whose pointers point into its own bytes has them set again here.
using CopyPrepare = void (*)(void* copy);

// Queues a copy of the `size` bytes at `data`; the procedure gets mp1 pointing
// to the copy (aligned for any type, valid while it runs) and mp2 = 0. From the
// window's own thread the procedure is called at once with `data` itself.
// False when the window is gone.
bool windowPostCopy(WindowId window, std::uint32_t msg, const void* data, std::size_t size,
                    CopyKeep keep = CopyKeep::Every, CopyPrepare prepare = nullptr);

// The message loop of the calling thread: windowGetMessage blocks until a message is
// queued for one of the thread's windows (sent messages are handled inside it)
// and returns false for WM_QUIT. windowPostQuit queues WM_QUIT for the thread.
bool windowGetMessage(WindowMessage* msg);
MsgResult windowDispatch(const WindowMessage* msg);
void windowPostQuit();
// `idle` is called on the calling thread whenever its windowGetMessage has handled
// what was queued and is about to sleep: the place for work that may wait
// while messages stream in, such as flushing buffered output.
void windowSetIdleHook(void (*idle)());

// For an event loop that is not windowGetMessage (Qt's): `wake` is called from any
// thread when a message is queued for the calling thread, with the window
// system's lock held (it may only arrange for the drain); the loop then calls
// windowDrain on that thread, which handles every queued copy, send and post
// and returns false once WM_QUIT has been taken. A loop that passes `batchDue`
// is told when to drain again by itself (-1 ms: not before the next wake):
// after a batch of copies, the copies that follow do not call `wake`.
void windowSetWakeHook(void (*wake)());
bool windowDrain(std::chrono::milliseconds* batchDue = nullptr);
// Handles what is queued for the calling thread as windowDrain does, first
// waiting until something arrives or `deadline` has passed.
bool windowWaitAndDrain(std::chrono::steady_clock::time_point deadline);
