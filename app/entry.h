// The program's entry sequence: profile, command line, main window, message loop.
#pragma once

// Returns the exit code: 0 (also after --help and --version), 1 for a malformed option, 2 for
// a list file that cannot be opened.
int quillomatMain(int argc, char** argv);
