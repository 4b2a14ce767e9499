#include "platform/window.h"

HWND WinCreateWindow(WindowProc, void*) {
    return 0;
}
void WinDestroyWindow(HWND) {}
void* WinQueryWindowPtr(HWND) {
    return nullptr;
}
bool WinIsWindow(HWND) {
    return false;
}
MRESULT WinSendMsg(HWND, std::uint32_t, MPARAM, MPARAM) {
    return 0;
}
bool WinPostMsg(HWND, std::uint32_t, MPARAM, MPARAM) {
    return false;
}
bool WinGetMsg(QMSG*) {
    return false;
}
MRESULT WinDispatchMsg(const QMSG*) {
    return 0;
}
void WinPostQuitMsg() {}
void WinSetWakeHook(void (*)()) {}
bool WinDrainMsgs() {
    return false;
}
