#include "ui/qt/qtapp.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>

#include "core/entry.h"
#include "ui/console.h"
#include "ui/screen.h"

bool qtCanSpeakWayland() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

int runQtProgram(int argc, char** argv) {
    // Qt takes options such as -reverse or -style out of the arguments it is
    // given; the program's own command line must reach the entry sequence whole.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    setScreenBackend(&consoleScreen());
    return quillomatMain(argc, argv);
}
