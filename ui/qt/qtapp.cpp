#include "ui/qt/qtapp.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>

#include <unistd.h>

#include "app/entry.h"
#include "platform/window.h"
#include "ui/mainwindow.h"
#include "ui/qt/qtscreen.h"

namespace {

// Messages for the main thread are handled from Qt's event loop (a modal dialog's
// loop included): a worker's wake posts one event, and the handler drains the
// queue. While copies stream in, a timer takes the next batch instead.
class MessagePump : public QObject {
  public:
    static const QEvent::Type WAKE;

    MessagePump() {
        batchTimer.setSingleShot(true);
        connect(&batchTimer, &QTimer::timeout, this, &MessagePump::drain);
    }

    bool event(QEvent* event) override {
        if (event->type() != WAKE)
            return QObject::event(event);
        drain();
        return true;
    }

    void drain() {
        pending.store(false);
        std::chrono::milliseconds batchDue{};
        if (!windowDrain(&batchDue)) {
            // exit, not quit: quit first asks every window to close, and
            // the main window refuses while a job runs.
            QCoreApplication::exit(0);
            return;
        }
        if (batchDue.count() >= 0)
            batchTimer.start(batchDue);
    }

    std::atomic<bool> pending{false};
    QTimer batchTimer;
};

const QEvent::Type MessagePump::WAKE = static_cast<QEvent::Type>(QEvent::registerEventType());

MessagePump* pump = nullptr;

// Called from any thread when a message is queued for the main thread.
void wakeMainThread() {
    if (pump != nullptr && !pump->pending.exchange(true))
        QApplication::postEvent(pump, new QEvent(MessagePump::WAKE));
}

} // namespace

bool qtCanSpeakWayland() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

void startQtScreen() {
    Q_INIT_RESOURCE(quillomat);
    QApplication::setApplicationName("Quillomat");
    QApplication::setWindowIcon(QIcon(":/quillomat.png"));
    // The window's close is the logic's to decide (it refuses while a job runs).
    QApplication::setQuitOnLastWindowClosed(false);
    pump = new MessagePump();
    windowSetWakeHook(wakeMainThread);
    setScreenBackend(&qtScreen());
}

void stopQtScreen() {
    windowSetWakeHook(nullptr);
    delete pump;
    pump = nullptr;
}

int runQtProgram(int argc, char** argv, int probe) {
    // Qt takes options such as -reverse or -style out of the arguments it is
    // given; the program's own command line must reach the entry sequence whole.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    if (probe >= 0)
        close(probe);
    startQtScreen();
    int result = quillomatMain(argc, argv, mainWindowCalls());
    stopQtScreen();
    return result;
}
