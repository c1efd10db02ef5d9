#!/bin/sh
# Ends the tests' wineserver and every program still running in the prefix.
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
exit 0
