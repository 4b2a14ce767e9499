#!/usr/bin/env bash
# Installs the pinned npm packages the tests read WARC files with into
# build-node/ (ignored by git) when they are not there yet. Sourced by test.sh
# after the Debian packages, which bring node and npm where they are missing.
QUILL_NODE_PACKAGES=(warcio@2.4.11)
quill_ensure_node_tools() {
    local top dir pkg missing=()
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    dir="$top/build-node"
    for pkg in "${QUILL_NODE_PACKAGES[@]}"; do
        grep -qs "\"version\": \"${pkg##*@}\"" "$dir/node_modules/${pkg%@*}/package.json" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! command -v npm >/dev/null; then
        echo "npm is missing: the tests that read WARC files with ${missing[*]} will fail." >&2
        return 0
    fi
    echo "Installing into $dir: ${missing[*]}" >&2
    mkdir -p "$dir"
    npm install --prefix "$dir" --no-audit --no-fund --save-exact --loglevel=error "${missing[@]}" >&2
}
