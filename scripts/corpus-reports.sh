#!/usr/bin/env bash
# Runs diag on every file of the sample corpus and writes one report per file (standard output,
# standard error and exit code), with timings and log timestamps masked so that two runs of the
# same code compare byte for byte:
#
#   scripts/corpus-reports.sh build/diag /tmp/reports-new
#   diff -r /tmp/reports-old /tmp/reports-new
#
# Environment: CORPUS (default ../shared/corpus beside the repository), JOBS (parallel runs,
# default 2), TIMEOUT (seconds per file, default 900), SNAPSHOTS=1 to also render diag's
# snapshots at SNAPSHOT_SIZE (default 320x240) and record the pictures' checksums, ENGINE=natif to
# read STEP files with the built-in engine.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <path to diag> <output folder>" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
diag=$(realpath "$1")
out=$(realpath -m "$2")
corpus=$(realpath "${CORPUS:-$here/../shared/corpus}")
jobs=${JOBS:-2}
timeout_seconds=${TIMEOUT:-900}
snapshots=${SNAPSHOTS:-0}
snapshot_size=${SNAPSHOT_SIZE:-320x240}
engine=${ENGINE:-}

[ -x "$diag" ] || { echo "not an executable: $diag" >&2; exit 2; }
[ -f "$corpus/MANIFEST.tsv" ] || { echo "no MANIFEST.tsv in $corpus" >&2; exit 2; }
mkdir -p "$out"

# Times and dates that differ from run to run:
#   "read in     0.25s", the stage rows under "time by phase:", the log lines' timestamps,
#   "... in 1.23s" in log lines, and the GPU timing lines of QUORLIN_BENCH.
mask_times() {
  sed -E \
    -e 's/^(read in +)[0-9.]+s$/\1#.##s/' \
    -e 's/^(  [^ ]+( [^ ]+)*) +[0-9]+ ms$/\1 # ms/' \
    -e 's/^\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z /[#### /' \
    -e 's/ in [0-9]+\.[0-9]+s/ in #.##s/g' \
    -e 's/^(  bench +).*/\1#/'
}
export -f mask_times

run_one() {
  local relative=$1
  local name=${relative//\//__}
  local scratch="$out/.scratch/$name"
  local report="$out/$name.txt"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  local -a arguments=("$corpus/$relative")
  [ "$snapshots" = 1 ] && arguments+=(--snapshot pictures)
  local code=0
  # A clean environment for the program's own variables: only what this run sets counts.
  (
    cd "$scratch"
    for variable in $(env | grep -o '^QUORLIN_[A-Z_]*' || true); do unset "$variable"; done
    export QUORLIN_LOG_STYLE=never
    [ "$snapshots" = 1 ] && export QUORLIN_SNAPSHOT_SIZE="$snapshot_size"
    [ -n "$engine" ] && export QUORLIN_ENGINE="$engine"
    timeout "$timeout_seconds" "$diag" "${arguments[@]}" >stdout 2>stderr
  ) || code=$?
  {
    echo "## file $relative"
    echo "## stdout"
    mask_times <"$scratch/stdout"
    echo "## stderr"
    mask_times <"$scratch/stderr"
    if [ -d "$scratch/pictures" ]; then
      echo "## pictures"
      (cd "$scratch" && find pictures -type f -name '*.png' | LC_ALL=C sort | xargs -r md5sum)
    fi
    echo "## exit $code"
  } >"$report"
  rm -rf "$scratch"
}
export -f run_one
export out corpus diag timeout_seconds snapshots snapshot_size engine

tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1 | LC_ALL=C sort |
  xargs -d '\n' -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
rmdir "$out/.scratch" 2>/dev/null || true
echo "$(find "$out" -maxdepth 1 -name '*.txt' | wc -l) reports in $out"
