#!/bin/sh
# Ends the tests' wineserver and every program still running in the prefix;
# with "remove", the prefix goes too:  prefix-cleanup.sh PREFIX [remove]
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
if [ "${2:-}" = remove ]; then rm -rf "$WINEPREFIX"; fi
exit 0
