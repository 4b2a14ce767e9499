// The entry of the Qt view's module, found by the program with dlsym.
#include "ui/qt/qtapp.h"
#include "ui/qtview.h"

extern "C" {
extern const QtView quillomatQtView;
const QtView quillomatQtView = {
    .run = runQtProgram,
    .speaksWayland = qtCanSpeakWayland,
};
}
