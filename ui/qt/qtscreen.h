// The Qt screen backend: the widgets of every window the logic knows, found by
// window and control id, and the table of control operations on them.
#pragma once

#include <cstdint>

#include "ui/screen.h"

class QAction;
class QFont;
class QMargins;
class QRect;
class QWidget;

const ScreenBackend& qtScreen();

// Windows (frames and dialogs) register their top-level widget, their controls
// and their menu items, so that the logic reaches them by id.
void qtRegisterWindow(ScreenWindow window, QWidget* frame, ScreenWindow owner);
void qtRegisterControl(ScreenWindow window, std::uint32_t control, QWidget* widget);
void qtRegisterMenuItem(ScreenWindow window, std::uint32_t item, QAction* action);
void qtForgetWindow(ScreenWindow window);
QWidget* qtControl(ScreenWindow window, std::uint32_t control);
QWidget* qtFrame(ScreenWindow window);

// A font given by the program's short font name, "<points>.<face>" ("8.Helv",
// "20.Helvetica"): Helv and Helvetica become the installed Helvetica-like sans.
QFont qtFontFromName(const char* name);

// Where a window whose client rectangle is `client`, framed by `frame`, stands
// wholly within `available`: made no larger than it, then moved in.
QRect qtFitOnScreen(const QRect& client, const QMargins& frame, const QRect& available);

// Gives a top-level window the client rectangle `client`, brought wholly onto
// the screen that holds most of it (title bar included).
void qtPlaceOnScreen(QWidget* window, const QRect& client);

// A rectangle in dialog units (x, y of the lower-left corner inside a dialog
// `dialogHeight` units high) as pixels with a top-left origin, for `font`: a
// horizontal unit is a quarter of the average character width, a vertical one
// an eighth of the character height.
QRect qtDialogUnits(const QFont& font, int x, int y, int cx, int cy, int dialogHeight);
