#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing. Sourced by run.sh and test.sh.
quill_ensure_packages() {
    local top missing=()
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    # "pkg ?cmd": needed only where the command cmd is missing (node and npm
    # may come from elsewhere than Debian).
    while read -r pkg needed; do
        case "$pkg" in '' | '#'*) continue ;; esac
        case "$needed" in '?'*) command -v "${needed#?}" >/dev/null && continue ;; esac
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done <"$top/packages.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them (as root: apt-get install ${missing[*]}) and run this again." >&2
        return 1
    fi
    echo "Installing: ${missing[*]}" >&2
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
