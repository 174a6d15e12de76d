#!/bin/sh
# View captures (the S key) of models in all five render modes with two builds of the viewer,
# and how many pixels differ between the two builds' pictures of each mode.
# Usage: bench/captures.sh FIRST_BUILD SECOND_BUILD [model ...]
# Without models: three corpus files (a coloured assembly, a part with open solids, open IGES
# surfaces). KEEP=1 keeps the pictures (the folder is printed).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 FIRST_BUILD SECOND_BUILD [model ...]" >&2; exit 2; }
first=$(cd "$1" && pwd)
second=$(cd "$2" && pwd)
shift 2
corpus=${QUORLIN_CORPUS_DIR:-$here/../shared/corpus}
if [ $# -eq 0 ]; then
  set -- "$corpus/step/kicadstepup_demo_board.step" "$corpus/step/charybdis_CMini_v1_v11.step" \
    "$corpus/iges/pyiges_impeller.igs"
fi
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Opens the model in Gouraud mode, then captures, steps to the next mode with Space and waits
# for the new mode's frames (silhouettes included) before the next capture.
cat > "$work/capture.sh" <<'SH'
#!/bin/sh
wait_log() {
  end=$(( $(date +%s) + 300 ))
  while [ "$(grep -c -- "$1" log.txt)" -lt "$2" ]; do
    [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.1
  done
}
"$VIEWER" "$MODEL" 2> log.txt &
pid=$!
wait_log ' triangles in ' 1 || { echo "no model shown" >&2; kill $pid; exit 1; }
id=$(xdotool search --sync --onlyvisible --name '^Quorlin' | head -n 1)
xdotool windowfocus --sync "$id"
sleep 2
mode=0
while [ $mode -lt 5 ]; do
  xdotool key s
  wait_log 'vue enregistree dans ' $((mode + 1)) || { echo "no capture" >&2; break; }
  file=$(grep 'vue enregistree dans ' log.txt | sed -n "$((mode + 1))p" | sed 's/.*vue enregistree dans //')
  mv "$file" "$OUT-mode$mode.png"
  xdotool key space
  sleep 3
  mode=$((mode + 1))
done
xdotool key Escape
wait $pid || true
SH

for model in "$@"; do
  name=$(basename "$model")
  for build in "$first" "$second"; do
    tag=$( [ "$build" = "$first" ] && echo first || echo second )
    run="$work/$tag-$name"
    mkdir -p "$run/Quorlin"
    # Captures go beside the model: a link in a folder of our own.
    ln -sf "$model" "$run/$name"
    printf 'aspect = 0\nhide_about_on_startup = 1\n' > "$run/Quorlin/settings.txt"
    (cd "$run" && VIEWER=$build/quorlin MODEL=$run/$name OUT=$work/$tag-$name \
      LOCALAPPDATA=$run QUORLIN_NO_CACHE=1 QUORLIN_LOG=quorlin=info,warn \
      GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
      xvfb-run -a -s '-screen 0 1920x1080x24' sh "$work/capture.sh") > /dev/null 2>&1 || true
  done
  mode=0
  while [ $mode -lt 5 ]; do
    a="$work/first-$name-mode$mode.png"
    b="$work/second-$name-mode$mode.png"
    if [ -f "$a" ] && [ -f "$b" ]; then
      differing=$(compare -metric AE "$a" "$b" null: 2>&1 || true)
      size=$(identify -format '%wx%h' "$a")
      printf '%s  mode %d  %s  %s pixels differ\n' "$name" $mode "$size" "$differing"
    else
      printf '%s  mode %d  missing capture\n' "$name" $mode
    fi
    mode=$((mode + 1))
  done
done
[ -z "${KEEP:-}" ] || echo "pictures in $work"
