// The help window with the program's own panels, and the product-information dialog.
#pragma once

#include <cstdint>

#include "ui/screen.h"

// Shows panel `panel` (HELP_FIRST to HELP_LAST) in the help window.
void qtShowHelp(std::uint32_t panel);
void qtCloseHelp();
// The panel the help window shows, 0 when it is hidden.
std::uint32_t qtShownHelpPanel();

void qtRunProductInfo(ScreenWindow owner);
