#!/usr/bin/env bash
# Builds the program and runs build/quillomat with the arguments given; --demo mirrors the sample site.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--demo" ]; then exec "$top/scripts/demo.sh"; fi
. "$top/scripts/packages.sh"
quill_ensure_packages
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" --target quillomat >&2
exec "$top/build/quillomat" "$@"
