#include "ui/mainwindow.h"

HWND createMainWindow(Settings&, UrlList*) { return 0; }

void runMessageLoop() {
    QMSG msg{};
    while (WinGetMsg(&msg))
        WinDispatchMsg(&msg);
}

void destroyMainWindow(HWND frame) {
    if (frame != 0)
        WinDestroyWindow(frame);
}
