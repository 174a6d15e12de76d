#!/usr/bin/env bash
# Runs the reader fuzz targets for a given time each and sums up what they did.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# FUZZ_WORK      scratch folder outside the repository (seeds, grown corpora, findings, logs)
# FUZZ_PARALLEL  targets run at once (default 4); FUZZ_FORK  workers per target (default 1)
# QUORLIN_CORPUS_DIR  sample files the seeds are cut from
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(stl_fuzz obj_fuzz soup_fuzz fcstd_fuzz threedxml_fuzz xml_fuzz zip_fuzz settings_fuzz)
fi
work=${FUZZ_WORK:-/tmp/quorlin-fuzz}
parallel=${FUZZ_PARALLEL:-4}
fork=${FUZZ_FORK:-1}
corpus_dir=${QUORLIN_CORPUS_DIR:-$here/../../shared/corpus}

rm -rf "$work/seeds"
python3 "$here/make_seeds.py" "$corpus_dir" "$work/seeds"

max_len() {
  case $1 in
    settings_fuzz) echo 1024 ;;
    soup_fuzz) echo 16384 ;;
    fcstd_fuzz | threedxml_fuzz | zip_fuzz) echo 262144 ;;
    *) echo 65536 ;;
  esac
}

dictionary() {
  case $1 in
    stl_fuzz) echo "$here/stl.dict" ;;
    obj_fuzz) echo "$here/obj.dict" ;;
    fcstd_fuzz | threedxml_fuzz | xml_fuzz) echo "$here/xml.dict" ;;
    step_parse_fuzz | step_table_fuzz | engine_fuzz) echo "$here/step.dict" ;;
    settings_fuzz) echo "$here/settings.dict" ;;
  esac
}

run_one() {
  local target=$1
  local dict
  dict=$(dictionary "$target")
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target" "$work/logs" "$work/tmp/$target"
  # Crashes, hangs and memory blow-ups are all kept as findings and the run goes on.
  TMPDIR="$work/tmp/$target" nice -n 10 /usr/bin/time -f "%e %U %S %M" \
    -o "$work/logs/$target.time" \
    "$build/$target" -fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$(max_len "$target")" \
    ${dict:+-dict="$dict"} -artifact_prefix="$work/artifacts/$target/" \
    "$work/corpus/$target" "$work/seeds/$target" >"$work/logs/$target.log" 2>&1 || true
  rm -rf "$work/tmp/$target"
}
export -f run_one max_len dictionary
export here build seconds work fork

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'

printf '%-16s %9s %9s %12s %8s %s\n' target wall_s cpu_s runs findings coverage
for target in "${targets[@]}"; do
  read -r wall user system _ < <(tail -1 "$work/logs/$target.time") || true
  last=$(grep -E '^#[0-9]+' "$work/logs/$target.log" | tail -1)
  runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  coverage=$(grep -oE 'cov: [0-9]+' <<<"$last" || true)
  findings=$(find "$work/artifacts/$target" -type f | wc -l)
  printf '%-16s %9.0f %9.0f %12s %8s %s\n' "$target" "$wall" "$(echo "$user + $system" | bc)" \
    "$runs" "$findings" "$coverage"
done
