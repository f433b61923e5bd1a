#!/usr/bin/env bash
# Builds the network tests with ThreadSanitizer in build-tsan/ and runs them: the network worker
# shares its state with the main thread, and this is where races would show.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-tsan"
bash "$root/scripts/install-deps.sh"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" -DQB_TSAN=ON
fi
cmake --build "$dir" -j "$(nproc)" --target net_tests
export SDL_AUDIODRIVER=dummy
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600 -L net
