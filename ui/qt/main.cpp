#include "core/entry.h"

int main(int argc, char** argv) { return quillomatMain(argc, argv); }
