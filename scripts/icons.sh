#!/usr/bin/env bash
# Renders the program's icon, ui/qt/icons/quillomat.svg, to the PNG sizes of
# the hicolor theme (ui/qt/icons/hicolor/NxN/apps/quillomat.png) and to the
# window icon ui/qt/quillomat.png. Run after changing the SVG; the PNGs are
# committed, so a build needs no SVG renderer. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
icons="$top/ui/qt/icons"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$icons/quillomat.svg" \
        -o "$icons/hicolor/${size}x${size}/apps/quillomat.png"
done
cp "$icons/hicolor/256x256/apps/quillomat.png" "$top/ui/qt/quillomat.png"
