// The console view of the main window, for batches without a display: every
// line of the message list goes to standard output as it arrives, the status
// line is redrawn in place on standard error when that is a terminal, and
// Ctrl+C acts as the Stop button (a second one ends the program at once).
#pragma once

#include <string>

#include "ui/screen.h"

const ScreenBackend& consoleScreen();

// The status text as one terminal line of at most `width` characters.
std::string consoleStatusLine(const std::string& status, std::size_t width);

// The text with every control character shown as '?', for a terminal.
std::string terminalSafeText(const std::string& text);
