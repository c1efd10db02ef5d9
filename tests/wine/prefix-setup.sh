#!/bin/sh
# Makes the tests' Wine prefix when it is missing and starts the wineserver
# that every test program of the run attaches to:  prefix-setup.sh PREFIX
set -eu
. "$(dirname "$0")/wine-env.sh" "$1"
# A server left in this prefix by an interrupted run goes first, so that the
# one started below is the persistent one.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Persistent for a minute after its last program ends: warm between tests,
# gone by itself when a run is interrupted before its cleanup. It detaches,
# so it must not keep this test's output open.
wineserver -p60 </dev/null >/dev/null 2>&1
# Wine's own background programs (services, the desktop) start with the first
# program that needs them and keep its standard streams open: let that be
# this one, on the null device, and not a test whose output CTest waits for.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
echo "Wine prefix ready: $WINEPREFIX"
