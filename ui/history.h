// The URL history of the main window's URL field: Settings::urlHistory, slot 0
// the most recent.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "ui/screen.h"

// Records a started URL, without its userinfo. A URL already held (compared
// exactly) trades places with slot 0, so the other slots keep their order; a
// new one pushes every slot down and the oldest is lost.
void rememberUrl(Settings& settings, std::string url);

// Refills the drop-down list of `control` with the non-empty slots, slot 0
// first; the text of its entry part stays as it is.
void fillUrlHistoryList(const Settings& settings, ScreenWindow window, std::uint32_t control);
