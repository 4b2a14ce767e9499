// The main window: URL field with history, Start!, Stop, Skip, message list and
// status line; in batch mode it runs one job per command-line URL and ends the program.
#pragma once

#include <string>

#include "app/entry.h"
#include "core/settings.h"
#include "core/startlist.h"
#include "platform/window.h"
#include "ui/screen.h"

// The window on the current screen backend, or 0 when none can be created. With
// a batch list the window takes it over (UM_STARTLIST) before returning.
WindowId createMainWindow(Settings& settings, StartList* batch);
// Once the window is up: `url` (when not empty) goes into the URL field, and a
// `sharedProfile` (when not empty) is named in a note that this window's
// changes will not be saved, since another window uses that profile.
void greetMainWindow(const std::string& url, const std::string& sharedProfile);
// Runs the main thread's message loop until WM_QUIT.
void runMessageLoop();
// Destroys the window, which stores its position in Settings first.
void destroyMainWindow(WindowId frame);

// The smallest frame the user can size the main window to.
constexpr std::int32_t MAIN_MIN_WIDTH = 260;
constexpr std::int32_t MAIN_MIN_HEIGHT = 170;

// The longest a worker may take, after Stop, to finish its step when the
// window is destroyed under it; the program ends without it after that.
constexpr int WORKER_EXIT_GRACE_MS = 2000;

// A URL as typed or dropped into the field, with "http://" in front when it
// names no scheme ("://").
std::string withScheme(const std::string& typed);

// Where a dialog of size `dialog` stands centred over `owner` (both in desktop
// coordinates); not clamped to the screen.
Rect centredRect(const Rect& owner, const Rect& dialog);
// Moves a dialog over the centre of its owner, keeping its size.
void centreDialog(ScreenWindow dialog);

// destroyMainWindow, a job still running given `workerGraceMs` to end.
void destroyMainWindowWithin(WindowId frame, int workerGraceMs);

// Posted by SIGTERM and SIGHUP while the window exists, to end the program as a
// close does without waiting for the job: Stop, the position stored, the
// message loop ended. mp1: the signal's number, which mainWindowSignal answers
// from then on.
constexpr std::uint32_t UM_TERMINATE = WM_USER + 5;
// Sent by createMainWindow with a batch list: mp1 the StartList the window
// works through.
constexpr std::uint32_t UM_STARTLIST = WM_USER + 4;
int mainWindowSignal(WindowId frame);
// Whether a job of the batch counted a failed item, or the batch's start URLs
// could not all be read.
bool mainWindowBatchFailed(WindowId frame);

// The main window as the entry sequence uses it.
const MainWindowCalls& mainWindowCalls();
