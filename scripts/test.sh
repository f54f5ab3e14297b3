#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the tests again with the sanitizers (scripts/build.sh --sanitize, into
# build-asan/) and runs every test again there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan} bash scripts/build.sh --sanitize
cd "${SANITIZE_BUILD_DIR:-build-asan}"
# Not the outside-database tests on the SQLite ODBC driver: the driver leaks a
# few blocks per connection from code unloaded before LeakSanitizer looks, so
# no suppression can name it. The same tests run on PostgreSQL here, and on
# both drivers in the normal build. The walk over everything a demo shop
# writes (PrivateFiles) posts through that driver too, so it runs in the
# normal build only.
# Nor the clerk's day on the real program (EndToEnd): it drives the whole
# program through a display server, where the checking build's slowness
# shows only as time-outs of the waits on the screen; the program's parts run
# here through their own tests.
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -E 'Odbc.*/SQLite|ShopLink.*/SQLite|LinkAway.*/SQLite|^PrivateFilesTest|^EndToEnd'
