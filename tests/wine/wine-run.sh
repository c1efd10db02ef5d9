#!/bin/sh
# Runs a Windows program under Wine in the tests' own prefix and ends with
# the program's exit status:  wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
set -u
. "$(dirname "$0")/wine-env.sh" "$1"
shift
exec wine "$@"
