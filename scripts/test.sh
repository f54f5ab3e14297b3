#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the tests again with the sanitizers (scripts/build.sh --sanitize, into
# build-asan/) and runs every test again there.
#
# Each stage ends with a line "== <stage>: <wall> s, <cpu> s of CPU" (user and
# system time of everything the stage ran and waited for): the CPU seconds
# say what a machine with fewer cores will take, where the wall time on a
# busy machine does not.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() {
  local name=$1
  shift
  local TIMEFORMAT="== $name: %0R s, %0U s + %0S s of CPU"
  time "$@"
}
# ctest runs the tests beside each other by what each takes of the machine
# (tests/weights.cmake): a test that computes takes one of the cores, and a
# sweep of two workers two; a test that mostly waits (a server's answers
# delayed on purpose, a silent network, a file held past a wait) takes one
# of the waits, of which there are several a processor, so that the waiting
# tests run beside the computing ones without starving them. A test that
# computes still waits now and then (for its disk, its child processes, a
# display), so there are half as many cores again as processors.
processors=$(nproc)
cores=$(((3 * processors + 1) / 2))
((cores >= 2)) || cores=2
waits=$((4 * processors + 4))
resources() {
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}], "waits": [{"id": "0", "slots": %d}]}]}\n' \
    "$cores" "$waits" >"$1/resources.json"
  echo "$1/resources.json"
}
run_tests() {
  local folder=$1
  shift
  # The failed tests' causes again at the end: a log cut to its end then
  # still shows them.
  (cd "$folder" && ctest --output-on-failure --resource-spec-file "$(resources "$PWD")" \
    --parallel $((cores + waits)) --timeout 600 "$@") || {
    python3 scripts/failures.py "$folder"
    return 1
  }
}
stage install bash scripts/install-deps.sh
stage build bash scripts/build.sh
build=${BUILD_DIR:-build}
stage tests run_tests "$build"
checking=${SANITIZE_BUILD_DIR:-build-asan}
stage checking-build env BUILD_DIR="$checking" bash scripts/build.sh --sanitize
# The first run's durations order the second: ctest starts the longest tests
# first, so that a long one does not start last and run alone on its core.
if [[ -f "$build/Testing/Temporary/CTestCostData.txt" ]]; then
  mkdir -p "$checking/Testing/Temporary"
  cp "$build/Testing/Temporary/CTestCostData.txt" "$checking/Testing/Temporary/CTestCostData.txt"
fi
# Not the outside-database tests on the SQLite ODBC driver: the driver leaks a
# few blocks per connection from code unloaded before LeakSanitizer looks, so
# no suppression can name it. The same tests run on PostgreSQL here, and on
# both drivers in the normal build. The walk over everything a demo shop
# writes (PrivateFiles) posts through that driver too, so it runs in the
# normal build only.
# For the same reason, the tests that link the shop to its own SQLite file
# as a start or a sale of theirs goes (a damaged journal or day's file told
# with its outside rows counted, the link table read at a linked start or
# held by nobody while the start connects, the
# register beside the receipt tool while linked, a Japanese-named folder's
# link, the shop's SQLite file made a link, sales lost with its -wal, the
# note of the sales posted again read and forgotten): they run in the normal
# build.
# The sweep of a day's own files that posts lost sales again (through that
# driver) runs in the normal build too, and so do the soak's SQLite shares
# and the two registers started at once on an SQLite link (all under
# Backends/.../SQLite). The PostgreSQL driver leaks a block
# when a statement's answer is held or replaced as the one-statement sweep
# does, so that sweep runs in the normal build only; and the start killed at
# each write as it posts lost sales again counts its writes along the
# link's time slices, which the sanitizers' slowness moves, so it kills at
# every write in the normal build only. The bounds of a key's time on a slow
# link (the slow links' sweep, a locked outside database, slow or not) are the program's
# own time, which the sanitizers' slowness stretches past them on a loaded
# machine: they are checked in the normal build only. So is the soak of two
# registers killed at random: slowed by the sanitizers, one register holds
# its files past the other's start's wait, and the start is told, as it
# should be, that another register uses the data folder, which the soak
# takes for a failure.
# Nor the clerk's day on the real program (EndToEnd): it drives the whole
# program through a display server, where the checking build's slowness
# shows only as time-outs of the waits on the screen; the program's parts run
# here through their own tests.
# The sweeps that run every case in the normal build, shared out among
# tests (the failing disk's sweeps of a register's run, of its repair, of a
# start; the damage sweep; every table cut at every byte, shut or running;
# the kill sweeps; the CSV import killed at each write; the soak of two
# registers): in this build each share runs a stride of its cases, and only
# one share in three runs here (Share1, Share4, ...): the cases still reach
# across each whole run, and the rest of the stage keeps to its time. So
# does the sweep of a sale meeting a file held or emptied at each of its
# opens: one open in three of each kind (Open1, Open4, ...). Each pattern
# is a test's name up to the word before its number.
oneInThree() {
  local word=$1 n others=()
  shift
  for ((n = 2; n <= 200; n++)); do
    if (((n - 1) % 3 != 0)); then others+=("$n"); fi
  done
  local IFS='|'
  printf '^(%s)%s(%s)( |/|$)' "$*" "$word" "${others[*]}"
}
thinned=$(oneInThree Share '[^ ]*[/_]' '[^ ]*\.KilledAtEachWrite[A-Za-z]*')
thinnedOpens=$(oneInThree Open 'Held/BusyFilesSweepTest\.[^/]*/[A-Za-z]*')
# A process of the checking build takes about two seconds of CPU before its
# test begins: the short tests run in batches of a program's process each
# (tests/batches.cmake), ordered by the normal stage's durations.
excluded="^Backends/.*/SQLite|^PrivateFilesTest|^EndToEnd|^DamagedJournal|^DayFileDamageTest|^FullDiskLinkedStart|^LinkTableRead\\.|^Link/BesideRegisterTest.*Linked|^ShopLinkTest.AShopInAFolderOfAnyName|^StartBesideTest\\.|^LinkedOwnFilesTest|^OutsideWalLostTest|^OutsideRepostedNoteTest|^OwnFilesOfADayPostingAgain|^Slowness/|^SlowLockedLinkTest\\.|^Backends/OdbcCannotPostTest\\.ALockedDatabaseHoldsTheKeyOnlyShortly/|^Backends/OutsideLostStartCrashTest|^Backends/OdbcSoakTest\\.|$thinned|$thinnedOpens"
checking_tests() (
  export VARNEX_TEST_BATCHES=1 VARNEX_TEST_EXCLUDE="$excluded"
  export VARNEX_TEST_COSTS="$checking/Testing/Temporary/CTestCostData.txt"
  run_tests "$checking"
)
stage checking-tests checking_tests
