#!/usr/bin/env bash
# diag against a bare OCCT import of the same STEP files (bench_occt_import: the reader with
# colours, the transfer into a document, one parallel mesh), all timed as whole processes with
# /usr/bin/time and run in turns (bare, diag, other diag, bare, ...), so that two builds of diag,
# say the last merge's and this one, are measured side by side in one run:
#
#   bench/diag_vs_occt.sh build/diag
#   RUNS=3 bench/diag_vs_occt.sh /tmp/before/build/diag build/diag -- /work/big/big150.step
#
# Without files: the five largest STEP files of the corpus (CORPUS, default ../shared/corpus
# beside the repository). Per file and per diag: the median wall seconds, the median of the
# ratios diag / bare taken turn by turn, and the median of the stage times diag reports (parse,
# mesh, volume: the OCCT road's own work, wherever it runs), so that what the whole process adds
# around the road shows as wall minus stages.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
diags=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  diags+=("$(realpath "$1")")
  shift
done
[ $# -gt 0 ] && shift
if [ ${#diags[@]} -eq 0 ]; then
  echo "usage: $0 <diag> [<other diag> ...] [-- files...]" >&2
  exit 2
fi
runs=${RUNS:-5}
corpus=$(realpath "${CORPUS:-$here/../shared/corpus}")
bare=${BARE:-$(dirname "${diags[-1]}")/bench_occt_import}
[ -x "$bare" ] || { echo "no $bare: build it with 'cmake --build build --target bench_occt_import'" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$corpus/step" -type f \( -iname '*.step' -o -iname '*.stp' \) \
    -printf '%s %p\n' | sort -n | tail -n 5 | cut -d' ' -f2-)
fi
for variable in $(env | grep -o '^QUORLIN_[A-Z_]*' || true); do unset "$variable"; done
export QUORLIN_LOG=off

# Runs a command once, its standard output kept in $work/out; prints its wall seconds.
wall() {
  /usr/bin/time -f %e -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  tail -n 1 "$work/time"
}

# The sum of the stage rows under diag's "time by phase:", in seconds.
stage_seconds() {
  awk '/^time by phase:/ { on = 1; next } on && /^  [^ ]+ +[0-9]+ ms$/ { sum += $2; next }
       on { on = 0 } END { printf "%.2f\n", sum / 1000 }' "$work/out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-34s %8s' "file (median of $runs runs, s)" bare
for ((d = 0; d < ${#diags[@]}; d++)); do printf ' %8s %8s %6s' "diag$((d + 1))" stages ratio; done
printf '\n'
for ((d = 0; d < ${#diags[@]}; d++)); do echo "  diag$((d + 1)) = ${diags[d]}"; done
for file in "${files[@]}"; do
  wall "$bare" "$file" >/dev/null  # warm-up: the file into the page cache
  : >"$work/bare"
  for ((d = 0; d < ${#diags[@]}; d++)); do : >"$work/diag$d"; : >"$work/stages$d"; : >"$work/ratio$d"; done
  for ((run = 0; run < runs; run++)); do
    b=$(wall "$bare" "$file")
    echo "$b" >>"$work/bare"
    for ((d = 0; d < ${#diags[@]}; d++)); do
      t=$(wall "${diags[d]}" "$file")
      echo "$t" >>"$work/diag$d"
      stage_seconds >>"$work/stages$d"
      awk -v t="$t" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f\n", t / b }' >>"$work/ratio$d"
    done
  done
  printf '%-34s %8s' "$(basename "$file")" "$(median <"$work/bare")"
  for ((d = 0; d < ${#diags[@]}; d++)); do
    printf ' %8s %8s %6.3f' "$(median <"$work/diag$d")" "$(median <"$work/stages$d")" \
      "$(median <"$work/ratio$d")"
  done
  printf '\n'
done
