#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. Xvfb picks a free display and names it once it
# accepts connections (-displayfd), so parallel runs neither collide nor race its start. It must not
# reset when its last client leaves: a window closed and opened again would find it restarting.
# Without Xvfb the command runs on the display it was given, if any (the window tests then skip, or
# fail where QB_REQUIRE_WINDOW asks for them).
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/log" &
server=$!
if ! read -r -t 30 number <"$dir/display"; then
  echo "Xvfb did not start:" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
