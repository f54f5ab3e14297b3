#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, only what is
# missing, so a second run takes a moment. Needs root for apt-get.
set -euo pipefail

packages=(g++ ccache cmake ninja-build pkg-config qt6-base-dev qt6-translations-l10n fonts-ipafont-gothic poppler-utils
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql socat
  libcurl4-openssl-dev libarchive-dev libcups2-dev libsqlite3-dev cups-daemon cups-client
  libgtest-dev libgmock-dev googletest
  # The tests watch every system call the register makes on the shop's files.
  strace
  # The clerk's day driven on a display of its own: an X server, a window
  # manager, the session and accessibility buses, and the test's reader of the
  # accessibility tree and sender of X input.
  xvfb openbox dbus-daemon at-spi2-core python3-pyatspi python3-xlib
  # The operation manual opens with the desktop's opener and a light PDF
  # viewer it finds by the document's type (file names the type, the
  # desktop database lists the viewer for it).
  xdg-utils file desktop-file-utils xpdf)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root (apt-get needs it), or install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
