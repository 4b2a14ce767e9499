// Whether a desktop display can be reached, decided before any toolkit is
// started: a Qt Widgets program without a usable display aborts.
#pragma once

#include <string>

enum class UiChoice { Console, Desktop };

// Which view to run, from QUILLOMAT_UI ("console" or "qt" force one), an
// explicit QT_QPA_PLATFORM (trusted), or else a display that accepts a
// connection. `waylandUsable` says whether the toolkit can speak Wayland here;
// it is asked only when no X display answers but a Wayland compositor does.
// The probe's connection to an X server is left open in `heldConnection` (else
// -1), to be closed once the toolkit has connected: a server that loses its
// last client resets and refuses connections for a moment.
UiChoice chooseUi(bool (*waylandUsable)(), int* heldConnection);

// Opens a connection to the X server named by a DISPLAY value (local socket or
// TCP); the socket, or -1 when none opens.
int connectXDisplay(const std::string& display);
// A connection to the Wayland compositor socket opens.
bool waylandReachable(const std::string& waylandDisplay, const std::string& runtimeDir);
