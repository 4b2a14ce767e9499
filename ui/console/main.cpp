// The program starts as the console program, and loads the desktop view's
// module when a display is there to show it.
#include <unistd.h>

#include "app/entry.h"
#include "ui/console/console.h"
#include "ui/display.h"
#include "ui/mainwindow.h"
#include "ui/qtview.h"
#include "ui/screen.h"

int main(int argc, char** argv) {
    int probe = -1;
    if (chooseUi(qtViewSpeaksWayland, &probe) == UiChoice::Desktop) {
        if (const QtView* view = loadQtView())
            return view->run(argc, argv, probe);
        if (probe >= 0)
            close(probe);
    }
    setScreenBackend(&consoleScreen());
    return quillomatMain(argc, argv, mainWindowCalls());
}
