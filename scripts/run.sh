#!/usr/bin/env bash
# Installs what is missing, builds the register and starts it on its default
# data: on the first start the demo shop is made in the data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target varnex mkdemo
build_dir=${BUILD_DIR:-build}
# The folder the register opens: its "Target" value, else /var/lib/ZEMTA/Varnex
# when this user may write there, else ~/.local/share/ZEMTA/Varnex.
data=$("$build_dir/tools/mkdemo" --data-folder)
data=${data%/}
if [[ ! -f "$data/Res/Varnex.dbf" ]]; then
  mkdir -p "$data"
  # The shop and its first-start settings (the touch-key panel, the ten-key
  # pad's button and the tax marks: tools/demo_settings.h), as the
  # end-to-end suite starts it too.
  "$build_dir/tools/mkdemo" --profile "$data" res/varnex/Varnex.project
fi
exec "$build_dir/app/varnex" "$@"
