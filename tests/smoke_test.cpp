/*
 * Passes as soon as the test program compiles with core/entry.h, links and starts.
 */
#include <gtest/gtest.h>

#include "core/entry.h"

TEST(Entry, Links) { SUCCEED(); }
