/*
 * Builds one Notify call for the desktop's notification service and sends it over the session bus,
 * unless the user already has the window in front.
 */
#include "ui/qt/qtnotify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

#include "ui/qt/qtscreen.h"

void qtNotifyDone(ScreenWindow window, const std::string& summary, const std::string& body) {
    QWidget* frame = qtFrame(window);
    // An unknown window gives a null frame and counts as not in front, so the notification still
    // goes out.
    if (frame != nullptr && frame->isActiveWindow() && !frame->isMinimized())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "Notify");
    constexpr int SERVER_DEFAULT_TIMEOUT = -1;
    // Order and types must match Notify's signature; 0u means that no earlier notification is
    // replaced.
    notify << QString("Quillomat") << 0u << QString("quillomat") << QString::fromStdString(summary)
           << QString::fromStdString(body) << QStringList() << QVariantMap()
           << SERVER_DEFAULT_TIMEOUT;
    bus.send(notify);
}
