// Whether a desktop display can be reached, decided before any toolkit is
// started: a Qt Widgets program without a usable display aborts.
#pragma once

#include <string>

enum class UiChoice { Console, Desktop };

// Which view to run, from QUILLOMAT_UI ("console" or "qt" force one), an
// explicit QT_QPA_PLATFORM (trusted), or else a display that accepts a
// connection. `waylandUsable` says whether the toolkit can speak Wayland here.
UiChoice chooseUi(bool waylandUsable);

// A connection to the X server named by a DISPLAY value opens (local socket or TCP).
bool xDisplayReachable(const std::string& display);
// A connection to the Wayland compositor socket opens.
bool waylandReachable(const std::string& waylandDisplay, const std::string& runtimeDir);
