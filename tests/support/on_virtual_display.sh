#!/bin/sh
# Runs a command under its own virtual X server, on a display number the server picks itself
# (-displayfd): window tests started side by side never race for one number, as they can when
# each looks for a free one first.
# Usage: on_virtual_display.sh '<Xvfb arguments>' command [argument ...]
set -u
server_arguments=$1
shift
work=$(mktemp -d) || exit 1
# shellcheck disable=SC2086  # the server's arguments are split on purpose
Xvfb -displayfd 3 -nolisten tcp $server_arguments 3>"$work/display" 2>"$work/server.txt" &
server=$!
waited=0
while [ ! -s "$work/display" ] && kill -0 "$server" 2>/dev/null && [ "$waited" -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
if [ ! -s "$work/display" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$work/server.txt" >&2
  kill "$server" 2>/dev/null
  rm -rf "$work"
  exit 1
fi
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$work"
exit "$status"
