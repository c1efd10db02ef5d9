#!/bin/sh
# run-target.sh SECONDS TARGET [libFuzzer arguments]: runs a fuzz target for
# SORVEK_FUZZ_SECONDS seconds when that is set, else for SECONDS.
seconds=${SORVEK_FUZZ_SECONDS:-$1}
target=$2
shift 2
exec "$target" -max_total_time="$seconds" "$@"
