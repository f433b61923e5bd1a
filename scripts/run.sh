#!/usr/bin/env bash
# Installs what is missing, builds the game (the program and its media only: scripts/test.sh builds
# the tests and the rest), and runs it. Arguments go to the game's command line.
#
# With a display (or QUIBBLETON_DISPLAY set) the game opens its window. Without one it plays the
# built-in demo game (scripts/demo.script) from the splash to a win and to the end, on the virtual
# clock, and writes every frame as a PNG file into build/demo-frames/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" --target quibbleton --target game_media
if [ -n "${DISPLAY:-}" ] || [ -n "${QUIBBLETON_DISPLAY:-}" ]; then
  exec "$root/build/quibbleton" "$@"
fi
frames="$root/build/demo-frames"
rm -rf "$frames"
mkdir -p "$frames"
echo "No display: playing the demo game headless."
status=0
QUIBBLETON_DISPLAY="png:$frames" QUIBBLETON_SCRIPT="$root/scripts/demo.script" \
  QUIBBLETON_CLOCK="${QUIBBLETON_CLOCK:-virtual}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
  "$root/build/quibbleton" "$@" || status=$?
count=$(find "$frames" -name 'frame-*.png' | wc -l)
echo
echo "The demo game's $count frames are in $frames (frame-NNNNNN.png, one per frame shown)."
exit "$status"
