#include "core/entry.h"

int quillomatMain(int, char**) { return 0; }
