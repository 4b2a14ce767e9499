// What the fetch of an item leaves for the link step at its turn: the
// item's form as stored, and when the link step scans it, the references
// read from it. Made on the fetching thread, read by the committing one.
#pragma once

#include "links/foundlinks.h"

struct ItemLinks {
    // By the media type it came with or was stored with, else by its name.
    bool html = false;
    bool styleSheet = false;
    // Whether its turn scans it: says so and selects from `found`.
    bool scanned = false;
    // `found` holds the references read from its server's bytes.
    bool read = false;
    // Its copy is conversion's: `found` is filled from the journal at its turn.
    bool fromJournal = false;
    FoundLinks found;
};
