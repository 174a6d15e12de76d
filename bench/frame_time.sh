#!/bin/sh
# Median frame time of the viewer while orbiting, at full and at reduced resolution, under Xvfb.
# Usage: bench/frame_time.sh [build folder] [model ...]
# Without models: the largest file of the corpus and a generated 2-million-triangle STL.
# Frames are timed from the QUORLIN_TRACE line that starts each redraw, while a left drag
# keeps the event queue full, so the interval between two frames is the frame time.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
viewer=$build/quorlin
corpus=${QUORLIN_CORPUS_DIR:-$here/../shared/corpus}
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

if [ $# -eq 0 ]; then
  largest=$(find "$corpus" -type f ! -name '*.tsv' -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
  python3 - "$work/grid_2m.stl" <<'PY'
import math, struct, sys
# A 1000 x 1000 wavy grid: 2,000,000 triangles.
n = 1000
def z(i, j):
    return 20.0 * math.sin(i * 0.02) * math.cos(j * 0.03)
with open(sys.argv[1], "wb") as out:
    out.write(b"frame-time grid".ljust(80, b" "))
    out.write(struct.pack("<I", 2 * n * n))
    tri = struct.Struct("<12fH")
    for i in range(n):
        row = []
        for j in range(n):
            a = (i, j, z(i, j)); b = (i + 1, j, z(i + 1, j))
            c = (i + 1, j + 1, z(i + 1, j + 1)); d = (i, j + 1, z(i, j + 1))
            row.append(tri.pack(0, 0, 1, *a, *b, *c, 0))
            row.append(tri.pack(0, 0, 1, *a, *c, *d, 0))
        out.write(b"".join(row))
PY
  set -- "$largest" "$work/grid_2m.stl"
fi

cat > "$work/orbit.sh" <<'SH'
#!/bin/sh
wait_log() { i=0; while ! grep -q -- "$1" log.txt; do i=$((i+1)); [ $i -gt 3000 ] && return 1; sleep 0.1; done; }
[ -x "$VIEWER" ] || { echo "no viewer at $VIEWER" >&2; exit 1; }
"$VIEWER" "$MODEL" 2> log.txt &
pid=$!
wait_log ' triangles in ' || { echo "no model shown" >&2; kill $pid; exit 1; }
id=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
xdotool getwindowgeometry "$id" | sed -n 's/ *Geometry: //p' > window.txt
xdotool mousemove --window "$id" 400 400 mousedown 1
# Back and forth at a mouse-like 250 moves a second (a flood of events would starve the
# frames), so the pointer never rests against the screen's edge.
moves=""
k=0
while [ $k -lt 100 ]; do moves="$moves mousemove_relative -- 3 1 sleep 0.004"; k=$((k+1)); done
while [ $k -lt 200 ]; do moves="$moves mousemove_relative -- -3 -1 sleep 0.004"; k=$((k+1)); done
end=$(( $(date +%s) + 4 ))
while [ $(date +%s) -lt $end ]; do xdotool $moves; done
xdotool mouseup 1
sleep 0.5
xdotool key Escape
wait $pid || true
SH

median_ms() {
  # Intervals between redraws from the first button event (press) to the second (release).
  awk '
    /event MouseInput/ { buttons++; next }
    buttons == 1 && /event RedrawRequested/ {
      split($1, t, "T"); split(t[2], hms, ":"); sub(/Z$/, "", hms[3])
      now = hms[1] * 3600000 + hms[2] * 60000 + hms[3] * 1000
      if (last != "") print now - last
      last = now
    }' "$1" | sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else printf "%.1f ms (%d frames)", v[int((NR + 1) / 2)], NR }'
}

for model in "$@"; do
  for scale in 1.0 0.5; do
    (cd "$work" && VIEWER=$viewer MODEL=$model QUORLIN_DRAG_SCALE=$scale QUORLIN_TRACE=1 \
      QUORLIN_LOG=quorlin=info,warn LOCALAPPDATA=$work GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
      xvfb-run -a -s '-screen 0 1920x1080x24' sh orbit.sh) > /dev/null 2>&1 || true
    triangles=$(grep -o '[0-9]* triangles in' "$work/log.txt" | head -n 1 | cut -d' ' -f1)
    printf '%s (%s triangles)  window %s  scale %s  median frame %s\n' "$(basename "$model")" \
      "$triangles" "$(cat "$work/window.txt" 2>/dev/null)" "$scale" "$(median_ms "$work/log.txt")"
  done
done
