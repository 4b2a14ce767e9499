// The main window: URL field with history, Start!, Stop, Skip, message list and
// status line; in batch mode it runs one job per command-line URL and ends the program.
#pragma once

#include "core/settings.h"
#include "core/urllist.h"
#include "platform/window.h"

// The window on the current screen backend, or 0 when none can be created. With
// a batch list the window takes it over (UM_STARTLIST) before returning.
HWND createMainWindow(Settings& settings, UrlList* batch);
// Runs the main thread's message loop until WM_QUIT.
void runMessageLoop();
// Destroys the window, which stores its position in Settings first.
void destroyMainWindow(HWND frame);
