#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $BUILD_DIR), with
# $JOBS compile jobs (all cores unless set).
#
# With --sanitize first: the checking build instead, Debug with asserts and
# AddressSanitizer and UndefinedBehaviorSanitizer (-DVARNEX_SANITIZE=ON), into
# build-asan/ (or $BUILD_DIR); it builds only what the tests run unless targets
# are given.
#
# With --thread-sanitize first: the race check instead, Debug with
# ThreadSanitizer (-DVARNEX_THREAD_SANITIZE=ON), into build-tsan/ (or
# $BUILD_DIR); likewise only what the tests run unless targets are given.
set -euo pipefail
cd "$(dirname "$0")/.."
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
build_dir=${BUILD_DIR:-build}
targets=()
if [[ "${1:-}" == --sanitize ]]; then
  shift
  config=(-DCMAKE_BUILD_TYPE=Debug -DVARNEX_SANITIZE=ON)
  build_dir=${BUILD_DIR:-build-asan}
  (($#)) || targets=(--target test_programs)
elif [[ "${1:-}" == --thread-sanitize ]]; then
  shift
  config=(-DCMAKE_BUILD_TYPE=Debug -DVARNEX_THREAD_SANITIZE=ON)
  build_dir=${BUILD_DIR:-build-tsan}
  (($#)) || targets=(--target test_programs)
fi
# The compiler cache (installed with the rest) keeps object files between
# runs, and shares them between checkouts of the tree: paths inside the tree
# are hashed relative to the build folder, so a fresh clone anywhere hits the
# objects an earlier clone made (the build's own paths are compiled into one
# generated test file only, tests/support/build_paths.h).
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  # The test programs include the test framework through a precompiled
  # header, which the cache refuses unless told that no source reads the
  # compile time and that a header made moments ago is fine: without this,
  # every test file (most of the build's time) is compiled again each run.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
generator=()
command -v ninja >/dev/null && [[ ! -f "$build_dir/CMakeCache.txt" ]] && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" "${config[@]}" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" "${targets[@]}" "$@"
