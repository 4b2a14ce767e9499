#include "core/entry.h"
#include "ui/console.h"
#include "ui/display.h"
#include "ui/screen.h"

#ifdef QUILL_HAVE_QT
#include "ui/qt/qtapp.h"
#endif

int main(int argc, char** argv) {
#ifdef QUILL_HAVE_QT
    if (chooseUi(qtCanSpeakWayland()) == UiChoice::Desktop)
        return runQtProgram(argc, argv);
#endif
    setScreenBackend(&consoleScreen());
    return quillomatMain(argc, argv);
}
