// Round trip of a synchronous send from a worker to the window's thread: the
// cost that every log line and every status update of a job pays.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/window.h"

namespace {

MRESULT countingProc(HWND window, std::uint32_t msg, MPARAM mp1, MPARAM) {
    if (msg == WM_USER + 1) {
        auto* handled = static_cast<long*>(WinQueryWindowPtr(window));
        *handled += 1;
        return mp1;
    }
    if (msg == WM_USER + 2)
        WinPostQuitMsg();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    long sends = argc > 1 ? std::atol(argv[1]) : 200000;
    long handled = 0;
    HWND window = WinCreateWindow(countingProc, &handled);
    double microseconds = 0;
    std::thread worker([&] {
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < sends; ++i)
            WinSendMsg(window, WM_USER + 1, static_cast<MPARAM>(i), 0);
        auto elapsed = std::chrono::steady_clock::now() - start;
        microseconds = std::chrono::duration<double, std::micro>(elapsed).count();
        WinPostMsg(window, WM_USER + 2, 0, 0);
    });
    QMSG msg{};
    while (WinGetMsg(&msg))
        WinDispatchMsg(&msg);
    worker.join();
    WinDestroyWindow(window);
    std::printf("%ld sends, %ld handled: %.3f us per send\n", sends, handled, microseconds / sends);
    return handled == sends ? 0 : 1;
}
