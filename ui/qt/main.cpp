/*
 * Runs the entry sequence on the Qt view when that is built in and chosen, otherwise on the
 * console screen.
 */
#include "core/entry.h"
#include "ui/console.h"
#include "ui/display.h"
#include "ui/screen.h"

#ifdef QUILL_HAVE_QT
#include "ui/qt/qtapp.h"
#endif

int main(int argc, char** argv) {
#ifdef QUILL_HAVE_QT
    int probe = -1;
    if (chooseUi(qtCanSpeakWayland(), &probe) == UiChoice::Desktop)
        return runQtProgram(argc, argv, probe);
#endif
    setScreenBackend(&consoleScreen());
    return quillomatMain(argc, argv);
}
