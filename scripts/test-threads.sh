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
# ThreadSanitizer's shadow memory does not fit beside the wide address randomisation of newer
# kernels (vm.mmap_rnd_bits above 28): its programs then die at start. Where a trivial program
# dies so, the build (which runs the tests to list them) and the run go without randomisation.
no_aslr=()
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' >"$probe/probe.cpp"
"${CXX:-c++}" -fsanitize=thread "$probe/probe.cpp" -o "$probe/probe"
if ! "$probe/probe" >/dev/null 2>&1; then
  echo "ThreadSanitizer cannot start with this kernel's address randomisation: running without it"
  no_aslr=(setarch "$(uname -m)" -R)
  "${no_aslr[@]}" "$probe/probe"
fi
source "$root/scripts/jobs.sh"
"${no_aslr[@]}" cmake --build "$dir" -j "$build_jobs" --target net_tests
export SDL_AUDIODRIVER=dummy
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$dir"
# A build without network tests is a failure, not a pass.
"${no_aslr[@]}" ctest --output-on-failure -j "$test_jobs" --timeout 600 --no-tests=error -L net
