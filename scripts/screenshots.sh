#!/usr/bin/env bash
# Takes the pictures of docs/ on a virtual X server (Xvfb): the Qt tests that
# show the main window and the dialogs save their grabs, once under the light
# palette (docs/NAME.png) and once under the dark one (docs/NAME-dark.png).
# Build first (./test.sh builds build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tests="$top/build/tests/quill_qt_tests"
[ -x "$tests" ] || { echo "build the tests first: $tests is missing" >&2; exit 1; }
for palette in light dark; do
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
        QUILL_SCREENSHOT_DIR="$top/docs" QUILL_SCREENSHOT_PALETTE="$palette" \
        "$tests" --gtest_filter='QtDialogsTest.*:QtMainWindowTest.StartRuns*' >/dev/null
done
