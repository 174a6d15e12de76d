#!/usr/bin/env bash
# Two builds of diag side by side on the same files, each run a fresh process as a user runs it:
# the wall time of the whole run (start, load, report), the median of RUNS runs per build, taken
# in turns, and the ratio of the second build to the first. Meant for an OCCT road before and
# after a change, say the build of the last merge against this one:
#
#   bench/diag_side_by_side.sh /tmp/before/build/diag build/diag
#   RUNS=1 bench/diag_side_by_side.sh /tmp/before/build/diag build/diag /work/big/big150.step
#
# Without files: every STEP, IGES, BREP and FCStd file of the corpus (CORPUS, default
# ../shared/corpus beside the repository).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <first diag> <second diag> [files...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
first=$(realpath "$1")
second=$(realpath "$2")
shift 2
runs=${RUNS:-3}
corpus=$(realpath "${CORPUS:-$here/../shared/corpus}")
large=$((1 << 20))

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$corpus/step" "$corpus/iges" "$corpus/brep" "$corpus/fcstd" -type f \
    \( -iname '*.step' -o -iname '*.stp' -o -iname '*.p21' -o -iname '*.igs' -o -iname '*.iges' \
       -o -iname '*.brep' -o -iname '*.brp' -o -iname '*.fcstd' \) | LC_ALL=C sort)
fi

# Milliseconds of one run of a diag on a file, its output thrown away.
run_ms() {
  local start end
  start=$(date +%s%N)
  QUORLIN_LOG=off "$1" "$2" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for variable in $(env | grep -o '^QUORLIN_[A-Z_]*' || true); do unset "$variable"; done
printf '%-56s %10s %9s %9s %7s\n' "file (median of $runs runs, ms)" bytes first second ratio
total_first=0 total_second=0 large_first=0 large_second=0
for file in "${files[@]}"; do
  a=() b=()
  for ((run = 0; run < runs; run++)); do
    # Turns alternate, so neither build always finds the disk cache warm.
    if ((run % 2 == 0)); then
      a+=("$(run_ms "$first" "$file")") b+=("$(run_ms "$second" "$file")")
    else
      b+=("$(run_ms "$second" "$file")") a+=("$(run_ms "$first" "$file")")
    fi
  done
  ma=$(median "${a[@]}") mb=$(median "${b[@]}")
  bytes=$(stat -c %s "$file")
  name=${file#"$corpus/"}
  printf '%-56s %10d %9d %9d %7.3f\n' "$name" "$bytes" "$ma" "$mb" "$(echo "$mb / ($ma + 0.001)" | bc -l)"
  total_first=$((total_first + ma)) total_second=$((total_second + mb))
  if ((bytes > large)); then
    large_first=$((large_first + ma)) large_second=$((large_second + mb))
  fi
done
printf '%-56s %10s %9d %9d %7.3f\n' total "" "$total_first" "$total_second" \
  "$(echo "$total_second / ($total_first + 0.001)" | bc -l)"
printf '%-56s %10s %9d %9d %7.3f\n' "total over files above 1 MiB" "" "$large_first" \
  "$large_second" "$(echo "$large_second / ($large_first + 0.001)" | bc -l)"
