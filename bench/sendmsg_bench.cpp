// Round trip of a synchronous send from a worker to the window's thread: the
// cost of a job's end, which waits until the window has handled it.
//
//   sendmsg_bench [sends] [pause in microseconds]   (0 sends: the default count)
//
// Without a pause the worker sends back to back, as it does while it logs the
// header lines of a reply or the blocks of a body. With a pause it sleeps that
// long before every send, as it does in a connect or while it waits for the
// server, so the window's thread may have fallen asleep when the send comes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/window.h"

namespace {

MsgResult countingProc(WindowId window, std::uint32_t msg, MsgParam mp1, MsgParam) {
    if (msg == WM_USER + 1) {
        auto* handled = static_cast<long*>(windowData(window));
        *handled += 1;
        return mp1;
    }
    if (msg == WM_USER + 2)
        windowPostQuit();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    long pause = argc > 2 ? std::atol(argv[2]) : 0;
    long sends = argc > 1 ? std::atol(argv[1]) : 0;
    if (sends <= 0)
        sends = pause > 0 ? 20000 : 200000;
    long handled = 0;
    WindowId window = windowCreate(countingProc, &handled);
    double microseconds = 0;
    std::thread worker([&] {
        using Clock = std::chrono::steady_clock;
        Clock::duration inSends{};
        for (long i = 0; i < sends; ++i) {
            if (pause > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(pause));
            auto start = Clock::now();
            windowSend(window, WM_USER + 1, static_cast<MsgParam>(i), 0);
            inSends += Clock::now() - start;
        }
        microseconds = std::chrono::duration<double, std::micro>(inSends).count();
        windowPost(window, WM_USER + 2, 0, 0);
    });
    WindowMessage msg{};
    while (windowGetMessage(&msg))
        windowDispatch(&msg);
    worker.join();
    windowDestroy(window);
    std::printf("%ld sends, %ld handled, pause %ld us before each: %.3f us per send\n", sends,
                handled, pause, microseconds / sends);
    return handled == sends ? 0 : 1;
}
