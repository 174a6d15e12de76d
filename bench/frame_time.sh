#!/bin/sh
# Frame times of the viewer under Xvfb, for one or more builds side by side: the median frame
# while orbiting at full scale (QUORLIN_DRAG_SCALE=1.0) and at half scale, the median still frame
# (the pointer hovering over the view), the time the main thread spent installing the model, and
# the viewer's peak memory.
# Usage: bench/frame_time.sh [build folder ...] [model ...]
# Folders are builds (default: build/), files are models. Without models: the largest file of
# the corpus and a generated sphere of 1,998,000 triangles (binary STL).
# Frames are timed from the QUORLIN_TRACE line that starts each redraw, while a left drag (or
# the hovering pointer) keeps the event queue full, so the interval between two frames is the
# frame time. The install time runs from the redraw that installs the model to its log line.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=${QUORLIN_CORPUS_DIR:-$here/../shared/corpus}
builds=""
models=""
for argument in "$@"; do
  if [ -d "$argument" ]; then
    builds="$builds $(cd "$argument" && pwd)"
  else
    models="$models $(realpath "$argument")"
  fi
done
[ -n "$builds" ] || builds=$(cd "$here/build" && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

if [ -z "$models" ]; then
  largest=$(find "$corpus" -type f ! -name '*.tsv' -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
  python3 - "$work/sphere_2m.stl" <<'PY'
import math, struct, sys
# A unit-radius sphere of 1000 rings and 1000 meridians: fans at the poles, quads between.
rings, meridians, r = 1000, 1000, 50.0
def point(i, j):
    theta = math.pi * i / rings
    phi = 2.0 * math.pi * j / meridians
    return (r * math.sin(theta) * math.cos(phi), r * math.cos(theta), r * math.sin(theta) * math.sin(phi))
count = 2 * meridians * (rings - 1)
tri = struct.Struct("<12fH")
with open(sys.argv[1], "wb") as out:
    out.write(b"frame-time sphere".ljust(80, b" "))
    out.write(struct.pack("<I", count))
    for i in range(rings):
        row = []
        for j in range(meridians):
            a, b = point(i, j), point(i + 1, j)
            c, d = point(i + 1, j + 1), point(i, j + 1)
            if i > 0:
                row.append(tri.pack(0, 0, 0, *a, *d, *c, 0))
            if i < rings - 1:
                row.append(tri.pack(0, 0, 0, *a, *c, *b, 0))
        out.write(b"".join(row))
PY
  models="$largest $work/sphere_2m.stl"
fi

cat > "$work/orbit.sh" <<'SH'
#!/bin/sh
. "$BENCH/viewer_session.sh"
start_viewer 1 || exit 1
xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p' > window.txt
xdotool mousemove --window "$window" 400 400 mousedown 1
end=$(( $(date +%s) + 4 ))
while [ $(date +%s) -lt $end ]; do xdotool $moves; done
xdotool mouseup 1
sleep 0.5
if [ -n "${STILL:-}" ]; then
  # Hovering: every motion asks for a frame, and the view stands still.
  xdotool mousedown 2 mouseup 2
  end=$(( $(date +%s) + 4 ))
  while [ $(date +%s) -lt $end ]; do xdotool $moves; done
  xdotool mousedown 2 mouseup 2
  sleep 0.5
fi
grep VmHWM /proc/$pid/status | awk '{ print $2 }' > peak.txt
xdotool key Escape
end=$(( $(date +%s) + 20 ))
while kill -0 $pid 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid || true
SH

# Median interval between redraws after the Nth button event and before the next one: 1 is
# the orbit, 4 the hovering between two middle clicks.
median_ms() {
  awk -v phase="$2" '
    /event MouseInput/ { buttons++; last = ""; next }
    buttons == phase && /event RedrawRequested/ {
      split($1, t, "T"); split(t[2], hms, ":"); sub(/Z$/, "", hms[3])
      now = hms[1] * 3600000 + hms[2] * 60000 + hms[3] * 1000
      if (last != "") print now - last
      last = now
    }' "$1" | sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else printf "%.1f ms (%d)", v[int((NR + 1) / 2)], NR }'
}

# From the redraw that installed the model to the installation's log line.
install_ms() {
  awk '
    function ms(field) {
      split(field, t, "T"); split(t[2], hms, ":"); sub(/Z$/, "", hms[3])
      return hms[1] * 3600000 + hms[2] * 60000 + hms[3] * 1000
    }
    /event RedrawRequested/ { redraw = ms($1) }
    / triangles in / { printf "%.0f ms", ms($1) - redraw; exit }' "$1"
}

printf '%-28s %-34s %-18s %-18s %-16s %-10s %s\n' model build "orbit at 1.0" "orbit at 0.5" \
  "still" install peak
for model in $models; do
  for build in $builds; do
    for scale in 1.0 0.5; do
      still=""
      [ "$scale" = 1.0 ] && still=1
      rm -f "$work/log.txt" "$work/peak.txt"
      # No About window over the view.
      mkdir -p "$work/Quorlin"
      echo 'hide_about_on_startup = 1' > "$work/Quorlin/settings.txt"
      (cd "$work" && BENCH=$here/bench VIEWER=$build/quorlin MODEL=$model \
        QUORLIN_DRAG_SCALE=$scale STILL=$still \
        QUORLIN_TRACE=1 QUORLIN_NO_CACHE=1 QUORLIN_LOG=quorlin=info,warn LOCALAPPDATA=$work \
        GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
        xvfb-run -a -s '-screen 0 1920x1080x24' sh orbit.sh) > /dev/null 2>&1 || true
      if [ "$scale" = 1.0 ]; then
        full=$(median_ms "$work/log.txt" 1)
        hover=$(median_ms "$work/log.txt" 4)
        installed=$(install_ms "$work/log.txt")
        peak=$(awk '{ printf "%.2f GB", $1 / 1048576 }' "$work/peak.txt" 2>/dev/null || echo n/a)
        triangles=$(grep -o '[0-9]* triangles in' "$work/log.txt" | head -n 1 | cut -d' ' -f1)
      else
        half=$(median_ms "$work/log.txt" 1)
      fi
    done
    printf '%-28s %-34s %-18s %-18s %-16s %-10s %s\n' \
      "$(basename "$model" | cut -c1-28)" "$(echo "$build" | rev | cut -c1-34 | rev)" \
      "$full" "$half" "$hover" "$installed" "$peak"
  done
  echo "  ($triangles triangles, window $(cat "$work/window.txt" 2>/dev/null))"
done
