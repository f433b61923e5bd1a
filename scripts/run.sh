#!/usr/bin/env bash
# Installs what is missing, builds, and runs the game. Arguments go to the game's command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "$root/build/quibbleton" "$@"
