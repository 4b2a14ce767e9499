// The program on the Qt view: the application object around the entry sequence.
#pragma once

// Whether this Qt installation has a Wayland platform.
bool qtCanSpeakWayland();

// With a QApplication in place: the resources, the message pump from the
// worker threads into Qt's event loop, and the Qt screen backend.
void startQtScreen();
void stopQtScreen();

// Starts Qt and runs the entry sequence on the Qt view; `probe`, a connection
// the display check left open (or -1), is closed once Qt has its own.
int runQtProgram(int argc, char** argv, int probe);
