#!/bin/sh
# The main thread's CPU time per frame while orbiting one model, for several builds of the viewer
# running at the same time, each under its own Xvfb: on a shared machine whose speed drifts from
# minute to minute, builds measured together see the same slow moments, which builds measured in
# turns (bench/frame_time.sh) do not.
# Usage: bench/frame_cpu.sh MODEL BUILD [BUILD ...]   (ROUNDS=3 by default)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 MODEL BUILD [BUILD ...]" >&2; exit 2; }
model=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/orbit.sh" <<'SH'
#!/bin/sh
cd "$RUN"
. "$BENCH/viewer_session.sh"
start_viewer 2 || exit 1
xdotool mousemove --window "$window" 400 400 mousedown 1
sleep 0.5
# Fields 14 and 15 of the main thread's stat: its user and system time in ticks of 10 ms.
frames0=$(grep -c RedrawRequested log.txt)
cpu0=$(awk '{ print $14 + $15 }' /proc/$pid/task/$pid/stat)
start=$(date +%s%N)
end=$(( $(date +%s) + 5 ))
while [ "$(date +%s)" -lt $end ]; do xdotool $moves; done
frames=$(( $(grep -c RedrawRequested log.txt) - frames0 ))
cpu=$(( $(awk '{ print $14 + $15 }' /proc/$pid/task/$pid/stat) - cpu0 ))
wall=$(( $(date +%s%N) - start ))
xdotool mouseup 1 key Escape
[ "$frames" -gt 0 ] && echo "$frames frames, $((wall / 1000000 / frames)) ms wall and $((cpu * 10 / frames)) ms main-thread CPU a frame"
sleep 2
kill $pid 2>/dev/null || true
SH

printf 'model %s\n' "$(basename "$model")"
round=1
while [ $round -le "${ROUNDS:-3}" ]; do
  n=0
  for build in "$@"; do
    n=$((n + 1))
    run="$work/run$n"
    mkdir -p "$run/Quorlin"
    echo 'hide_about_on_startup = 1' > "$run/Quorlin/settings.txt"
    (RUN=$run BENCH=$here/bench VIEWER=$(realpath "$build")/quorlin MODEL=$model \
      QUORLIN_DRAG_SCALE=1.0 \
      QUORLIN_TRACE=1 QUORLIN_NO_CACHE=1 QUORLIN_LOG=quorlin=info,warn LOCALAPPDATA=$run \
      GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
      xvfb-run -a -s '-screen 0 1920x1080x24' sh "$work/orbit.sh" > "$run/result.txt" 2>&1 || true) &
  done
  wait
  n=0
  for build in "$@"; do
    n=$((n + 1))
    printf 'round %d  %-34s %s\n' "$round" "$(echo "$build" | rev | cut -c1-34 | rev)" \
      "$(tail -n 1 "$work/run$n/result.txt")"
  done
  round=$((round + 1))
done
