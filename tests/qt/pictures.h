// The documentation's pictures, taken by the Qt tests: scripts/screenshots.sh
// runs them on a real X server with QUILL_SCREENSHOT_DIR set, once under the
// light and once under the dark palette (QUILL_SCREENSHOT_PALETTE=dark).
#pragma once

#include <QPalette>

class QWidget;

// A dark desktop palette, as a dark theme gives one.
QPalette darkPalette();
// With a QApplication: the dark palette when the pictures are to be dark.
void usePicturePalette();
// Saves a grab of `window` as QUILL_SCREENSHOT_DIR/<name>.png (<name>-dark.png
// under the dark palette), when that directory is set.
void keepPicture(QWidget* window, const char* name);
