// The message list under a long job: a worker sends 100,000 log lines to the
// Qt main window, as a job's log does, while the event loop runs and paints.
// Prints the rate of every tenth of the run; the last tenth must be about as
// fast as the first.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#ifdef QUILL_HAVE_QT
#include <QApplication>
#include <QListView>

#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/qt/qtapp.h"
#include "ui/qt/qtscreen.h"
#include "ui/windowevents.h"

namespace {

constexpr int LINES = 100000;
constexpr int SLICES = 10;

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    startQtScreen();
    Settings settings{};
    settings.windowPos = WindowPos{0, 480, 640, 100, 100, 0, 0, 0, 0};
    WindowId client = createMainWindow(settings, nullptr);

    std::vector<double> sliceSeconds;
    std::thread worker([&] {
        char line[LOG_SHOWN_LINE_WIDTH];
        Clock::time_point sliceStart = Clock::now();
        for (int i = 1; i <= LINES; ++i) {
            std::snprintf(line, sizeof line,
                          "12:00:00  Trying 'http://127.0.0.1:8000/page%d.html'...", i);
            windowPostCopy(client, UM_LOGLINE, line, std::strlen(line) + 1);
            if (i % (LINES / SLICES) == 0) {
                Clock::time_point now = Clock::now();
                sliceSeconds.push_back(std::chrono::duration<double>(now - sliceStart).count());
                sliceStart = now;
            }
        }
        windowPost(client, WM_CLOSE, 0, 0);
    });
    Clock::time_point start = Clock::now();
    runMessageLoop();
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    worker.join();

    auto* view = qobject_cast<QListView*>(qtControl(ID_MAINWND, ID_MSGLIST));
    Clock::time_point settle = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("%d lines in %.2f s (%.0f lines/s); the view shows %d rows\n", LINES, total,
                LINES / total, view->model()->rowCount());
    for (std::size_t i = 0; i < sliceSeconds.size(); ++i)
        std::printf("  lines %6zu-%6zu: %8.0f lines/s\n", i * (LINES / SLICES) + 1,
                    (i + 1) * (LINES / SLICES), (LINES / SLICES) / sliceSeconds[i]);
    // The first tenth partly fills the window's empty queue, so it runs ahead
    // of the window; the tenths after it go at the window's pace.
    double early = sliceSeconds[1] + sliceSeconds[2] + sliceSeconds[3] + sliceSeconds[4];
    double late = sliceSeconds[6] + sliceSeconds[7] + sliceSeconds[8] + sliceSeconds[9];
    std::printf("tenths 7-10 / tenths 2-5 speed: %.2f\n", early / late);
    destroyMainWindow(client);
    stopQtScreen();
    return 0;
}

#else

int main() {
    std::puts("loglist_bench: built without Qt; nothing to measure");
    return 0;
}

#endif
