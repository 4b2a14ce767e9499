// Desktop notifications through the session bus's notification service.
#pragma once

#include <string>

#include "ui/screen.h"

// Sent only when `window` is not the active window, and only when a session
// bus is there; nothing waits for the answer.
void qtNotifyDone(ScreenWindow window, const std::string& summary, const std::string& body);
