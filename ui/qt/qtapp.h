// The program on the Qt view: the application object around the entry sequence.
#pragma once

// Whether this Qt installation has a Wayland platform.
bool qtCanSpeakWayland();

// Starts Qt, selects the Qt screen backend and runs the entry sequence.
int runQtProgram(int argc, char** argv);
