// The Qt view lives in a module of its own, loaded only when a window is to be
// shown: a console batch then maps no part of Qt, and the program runs where Qt
// is not installed at all.
#pragma once

// What the module offers, under the C name QTVIEW_SYMBOL.
struct QtView {
    // Starts Qt and runs the entry sequence on the Qt view; `probe`, a
    // connection the display check left open (or -1), is closed once Qt has its own.
    int (*run)(int argc, char** argv, int probe);
    // Whether this Qt installation has a Wayland platform.
    bool (*speaksWayland)();
};

#define QTVIEW_SYMBOL "quillomatQtView"
#define QTVIEW_MODULE "libquillomat-qt.so"

// The module beside the program, else in ../lib/quillomat; loaded once. None,
// with the reason on standard error, when it cannot be loaded.
const QtView* loadQtView();
// Whether the Qt view can speak Wayland here; loads the module to ask.
bool qtViewSpeaksWayland();
