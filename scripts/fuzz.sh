#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang's libFuzzer with ASan and UBSan, in
# build-fuzz/) and runs each for SECONDS (default 60), as many at once as
# half the cores (HORALTA_FUZZ_JOBS to change that), each on its own core.
# Every target starts from fuzz/seeds/<target>/ and keeps what it learns in
# build-fuzz/corpus/<target>/; findings go to build-fuzz/findings/<target>/.
# Prints, per target: runs, coverage (cov and ft of libFuzzer's last line)
# and findings; exits 1 when there is any.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 1800
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${HORALTA_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${HORALTA_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHORALTA_FUZZ=ON -DHORALTA_BUILD_TESTS=OFF >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" -j "$jobs" "${build_targets[@]}"

run_one() {
  local t=$1
  local corpus="$build/corpus/$t" findings="$build/findings/$t/"
  mkdir -p "$corpus" "$findings" "$build/logs"
  # A run of the program's code that takes a second is a hang; 2 GB, a leak.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings" "$corpus" "fuzz/seeds/$t" \
    >"$build/logs/$t.log" 2>&1 || true
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-20s %12s %8s %8s %9s\n' target runs cov ft findings
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$build/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-20s %12s %8s %8s %9s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
[ "$status" -eq 0 ] || echo "findings: $build/findings/<target>/ (reproduce: $build/fuzz/fuzz_<target> FILE)"
exit "$status"
