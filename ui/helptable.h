// Which help panel belongs to which window and control.
#pragma once

#include <cstdint>

#include "ui/screen.h"

// The panel for help asked in `window` while `control` (a control or menu item
// id, 0 for none) has the focus: the control's own panel, else the window's
// general panel, else the main window's.
std::uint32_t helpPanelFor(ScreenWindow window, std::uint32_t control);
