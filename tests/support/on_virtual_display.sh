#!/bin/sh
# Runs a command on a virtual X server of its own, on a display number the server picks itself
# (-displayfd). Looking for a free number first, as xvfb-run -a does, races with every test
# started at the same moment, and after ten lost races xvfb-run runs the command anyway, on a
# display that is not its own. Key auto-repeat is off (-r): on a loaded machine a descheduled
# xdotool could otherwise hold a key long enough to repeat it. The server does not reset when its
# last client leaves (-noreset): a reset closes the connections still being made, so an xdotool
# leaving while the viewer connects would leave the viewer without a display.
# Usage: on_virtual_display.sh COMMAND [ARGUMENT...]
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-display.XXXXXX") || exit 70
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server accepts every cookie in its file, whatever display it is filed under; a client
# looks its cookie up by display, so it is filed again under the number the server chose.
cookie=$(mcookie) || exit 70
auth="$dir/auth"
: > "$auth"
xauth -q -f "$auth" add :0 . "$cookie" || exit 70
# The server writes its number once it listens; the read waits for that, or for its end.
mkfifo "$dir/display" || exit 70
Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -noreset -screen 0 1280x1024x24 -r \
  3> "$dir/display" 2> "$dir/server.txt" &
server=$!
if ! read -r number < "$dir/display"; then
  echo "the virtual X server did not start:" >&2
  cat "$dir/server.txt" >&2
  exit 70
fi
xauth -q -f "$auth" add ":$number" . "$cookie" || exit 70
DISPLAY=":$number" XAUTHORITY="$auth" "$@"
