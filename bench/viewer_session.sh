# Sourced by the frame benchmarks' orbit scripts, which run in the folder that receives the
# viewer's log (log.txt), with VIEWER and MODEL set.

# Waits for a line of the log; false after ten minutes, or once the viewer has logged an error
# without the line.
wait_log() {
  end=$(( $(date +%s) + 600 ))
  while ! grep -q -- "$1" log.txt; do
    [ "$(date +%s)" -lt "$end" ] && ! grep -q ' ERROR ' log.txt || return 1
    sleep 0.1
  done
}

# Starts the viewer on the model (its process in $pid) and waits until the model is shown,
# then the given number of seconds more; its window in $window.
start_viewer() {
  [ -x "$VIEWER" ] || { echo "no viewer at $VIEWER" >&2; return 1; }
  "$VIEWER" "$MODEL" 2> log.txt &
  pid=$!
  wait_log ' triangles in ' || { echo "no model shown" >&2; kill $pid; return 1; }
  sleep "$1"
  window=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
}

# Back and forth at a mouse-like 250 moves a second (a flood of events would starve the
# frames), so the pointer never rests against the screen's edge: `xdotool $moves`.
moves=""
k=0
while [ $k -lt 100 ]; do moves="$moves mousemove_relative -- 3 1 sleep 0.004"; k=$((k+1)); done
while [ $k -lt 200 ]; do moves="$moves mousemove_relative -- -3 -1 sleep 0.004"; k=$((k+1)); done
