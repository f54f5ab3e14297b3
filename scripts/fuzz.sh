#!/usr/bin/env bash
# Searches for inputs that break the readers of outside bytes: each fuzz
# target of tests/fuzz runs in the checking build (AddressSanitizer and
# UndefinedBehaviorSanitizer) for the given seconds (600 unless given),
# mutating its seed corpus; all targets unless some are named:
#
#     bash scripts/fuzz.sh [seconds] [target...]     (target: container_disk, csv, ...)
#
# An input that breaks a target is kept in build-asan/fuzz-crashes/<target>/
# with the target's report in build-asan/fuzz_<target>.log; add it to
# tests/fuzz/corpus/<target>/ once its fault is mended, so that every test
# run replays it. $JOBS targets run at once (all cores unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
(($#)) && shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    [[ "$name" == fuzz_support ]] || targets+=("${name#fuzz_}")
  done
fi
bash scripts/install-deps.sh
build=${SANITIZE_BUILD_DIR:-build-asan}
build_targets=()
for name in "${targets[@]}"; do build_targets+=(--target "fuzz_$name"); done
BUILD_DIR=$build bash scripts/build.sh --sanitize "${build_targets[@]}"
jobs=${JOBS:-$(nproc)}
# A single allocation of more than 2 GB counts as a failure, as the tests
# replay the corpora: a reader must not reserve what the bytes claim.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=2048"
run() {
  local name=$1 crashes="$build/fuzz-crashes/$1" log="$build/fuzz_$1.log"
  if "$build/tests/fuzz/fuzz_$name" --search "$seconds" --crashes "$crashes" tests/fuzz/corpus/"$name" >"$log" 2>&1; then
    echo "$name: $(tail -1 "$log")"
  else
    echo "$name: FAILED, input kept in $crashes (report: $log)"
  fi
}
running=0
for name in "${targets[@]}"; do
  run "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait
