// Notifications reach the desktop's notification service on the session bus:
// here a bus of the test's own, with the service played by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ui/dlgids.h"
#include "ui/qt/qtnotify.h"
#include "ui/qt/qtscreen.h"

namespace {

// A session bus for this process, started before anything opens one.
class PrivateBus : public ::testing::Environment {
  public:
    void SetUp() override {
        // The address and the pid come through the pipe in that order. With --fork the daemon goes
        // on in the background, so pclose below does not wait for it to end.
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr)
            return;
        char address[512] = {};
        char pid[32] = {};
        if (std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out)) {
            // fgets keeps the line end, which must not become part of the address.
            address[std::strcspn(address, "\n")] = '\0';
            // Qt reads this variable when it first opens the session bus, so it has to be set
            // before the test asks for sessionBus().
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
            pid_ = std::atoi(pid);
        }
        pclose(out);
    }
    void TearDown() override {
        // A pid of 0 means no daemon was started, and kill(0, ...) would signal the test's own
        // process group.
        if (pid_ > 0)
            kill(pid_, SIGTERM);
    }
    bool running() const { return pid_ > 0; }

  private:
    int pid_ = 0;
};

// gtest takes ownership of the environment and runs its SetUp before the first test; the pointer
// is kept so that the test can ask running().
PrivateBus* bus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// The notification service: records every Notify call and answers an id.
class Notifications : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify")
            return false;
        calls.push_back(message.arguments());
        connection.send(message.createReply(QVariantList{1u}));
        return true;
    }
    std::vector<QVariantList> calls;
};

// The calls arrive through this thread's event loop, so waiting means running it. Gives up after
// about 5 seconds and returns the condition as it then stands.
bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer spent;
    spent.start();
    while (!done() && spent.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(Notify, AnInactiveWindowTellsTheDesktopWhatWasRetrieved) {
    if (!bus->running())
        GTEST_SKIP() << "no dbus-daemon";
    // QApplication keeps references to argc and argv and outlives this test, so they are static.
    static int argc = 1;
    static char name[] = "notify_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr)
        new QApplication(argc, argv);
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    Notifications service;
    ASSERT_TRUE(session.registerVirtualObject("/org/freedesktop/Notifications", &service));
    ASSERT_TRUE(session.registerService("org.freedesktop.Notifications"));

    QWidget frame;
    qtRegisterWindow(ID_MAINWND, &frame, 0);
    frame.show();
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // Sent while the frame is active, this one must not reach the service. The count of 1 and the
    // texts checked below belong to the second call.
    qtNotifyDone(ID_MAINWND, "the user is looking", "");
    frame.showMinimized();
    qtNotifyDone(ID_MAINWND, "Quillomat: job done", "3 pages, 1234 bytes retrieved");
    ASSERT_TRUE(processUntil([&] { return !service.calls.empty(); }));
    ASSERT_EQ(service.calls.size(), 1u) << "none while the window is active";
    QVariantList call = service.calls.front();
    ASSERT_EQ(call.size(), 8);
    EXPECT_EQ(call[0].toString(), "Quillomat");
    EXPECT_EQ(call[2].toString(), "quillomat");
    EXPECT_EQ(call[3].toString(), "Quillomat: job done");
    EXPECT_EQ(call[4].toString(), "3 pages, 1234 bytes retrieved");
    // The frame and the service are locals, so both are taken out of their registries before they
    // go out of scope.
    qtForgetWindow(ID_MAINWND);
    session.unregisterService("org.freedesktop.Notifications");
    session.unregisterObject("/org/freedesktop/Notifications");
}

} // namespace
