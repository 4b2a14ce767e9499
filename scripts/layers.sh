#!/usr/bin/env bash
# Checks that the source folders keep their layers: each folder includes only
# folders below it in LAYERS (the views ui/qt and ui/console stand side by
# side at the top and include neither each other), and only ui/qt includes
# Qt. Prints every include that breaks the order and fails; passes silently.
#   scripts/layers.sh          check
#   scripts/layers.sh --graph  print which folder includes which, with counts
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Top to bottom; folders on one line share a rank.
LAYERS=(
    "ui/qt ui/console"
    "ui"
    "app"
    "crawl"
    "links"
    "engine"
    "core"
    "net"
    "platform"
)

declare -A rank
for i in "${!LAYERS[@]}"; do
    for folder in ${LAYERS[$i]}; do
        rank[$folder]=$i
    done
done

# "folder included-folder" for every quoted include of a file in a known folder.
edges() {
    local folder file included
    for folder in "${!rank[@]}"; do
        for file in "$folder"/*.h "$folder"/*.cpp; do
            [ -f "$file" ] || continue
            sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
                while read -r included; do
                    printf '%s %s %s\n' "$folder" "$(dirname "$included")" "$file"
                done
        done
    done
}

if [ "${1:-}" = "--graph" ]; then
    edges | awk '$1 != $2 { print $1 " -> " $2 }' | sort | uniq -c
    exit 0
fi

failed=0
while read -r from to file; do
    [ "$from" = "$to" ] && continue
    if [ -z "${rank[$to]+set}" ]; then
        echo "$file includes $to/, which is no layer" >&2
        failed=1
    elif [ "${rank[$to]}" -le "${rank[$from]}" ]; then
        echo "$file ($from/) includes $to/, which is not below it" >&2
        failed=1
    fi
done < <(edges)

for folder in "${!rank[@]}"; do
    [ "$folder" = "ui/qt" ] && continue
    if grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$folder"/*.h "$folder"/*.cpp \
        2>/dev/null; then
        echo "only ui/qt includes Qt: the files above in $folder/ do too" >&2
        failed=1
    fi
done
exit "$failed"
