# Sourced by the scripts here: the environment of every Wine call of the
# tests, for the prefix given as $1 (a folder below the build folder).
export WINEPREFIX="$1"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono and Gecko installers: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
