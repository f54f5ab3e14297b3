#!/usr/bin/env bash
# The power-cut test of the commit: the register's data folder on an ext4 file
# system in a loop device; copies of the device are taken across the 50 sales
# being committed, and each copy, mounted on its own, must hold every sale
# whose commit had returned before the copy began, whole, with no sale half
# posted. Copy i waits until sale (i + 1) x 50 / (copies + 1) has returned,
# then a random moment more (so that it falls inside a later commit or
# checkpoint): a run where the seller ends, or stops, before a copy's sales
# have returned fails, as it checked less than it says. Needs root (losetup,
# mount) and the tree built in build/.
#
# Two runs, each on a file system of its own:
#   alone   one register sells, the data folder given by its own path;
#   shared  the register is given the data folder through a symbolic link
#           to it, and a second register (given the folder's own path)
#           commits every seventh sale, each in a process of its own, while
#           the first stands idle between its checkpoints: the checkpoints
#           must put the second register's sales on the disk too.
#
#   sudo bash scripts/powercut-test.sh [copies, default 12] [alone|shared ...]
set -euo pipefail
cd "$(dirname "$0")/.."
copies=${1:-12}
shift || true
variants=("$@")
if ((${#variants[@]} == 0)); then variants=(alone shared); fi
build=${BUILD_DIR:-build}
work=$(mktemp -d /tmp/varnex-powercut.XXXXXX)
loops=()
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

sales=50
if ((copies < 1 || copies >= sales)); then
  echo "copies: 1 to $((sales - 1))" >&2
  exit 2
fi
for variant in "${variants[@]}"; do
  case $variant in alone | shared) ;; *) echo "variant: alone or shared, not $variant" >&2; exit 2 ;; esac
done

# One run of the variant; status becomes 1 unless every copy held every
# returned sale.
run() {
  local variant=$1
  rm -rf "$work"/*
  truncate -s 64M "$work/disk.img"
  loop=$(losetup -f --show "$work/disk.img")
  loops+=("$loop")
  mkfs.ext4 -q "$loop"
  mkdir -p "$work/mnt"
  mount "$loop" "$work/mnt"
  mounts+=("$work/mnt")
  "$build/tools/mkdemo" "$work/fresh" >/dev/null
  cp -a "$work/fresh" "$work/mnt/data"
  sync

  # 50 ms between customers: the copies, each a read of the whole device,
  # keep up with the sales on a loaded machine too.
  if [[ $variant == shared ]]; then
    ln -s data "$work/mnt/data-link"
    "$build/tools/commit_powercut" sell "$work/mnt/data-link" "$sales" "$work/progress" 50 shared &
  else
    "$build/tools/commit_powercut" sell "$work/mnt/data" "$sales" "$work/progress" 50 &
  fi
  seller=$!
  short=0
  # The sales whose commit has returned: the seller rewrites the file after
  # each, so a read may find it empty; the count only grows, and the highest
  # read so far stands.
  seen=0
  read_returned() {
    local n
    n=$(cat "$work/progress" 2>/dev/null || true)
    if ((${n:-0} > seen)); then seen=$n; fi
  }
  for ((i = 0; i < copies; ++i)); do
    # At least this many sales returned before the copy.
    wanted=$(((i + 1) * sales / (copies + 1)))
    while read_returned && ((seen < wanted)); do
      kill -0 "$seller" 2>/dev/null || break
      sleep 0.01
    done
    sleep "0.0$((RANDOM % 5))"
    if ! kill -0 "$seller" 2>/dev/null; then
      echo "FAILED: the seller ended before copy $i (sale $wanted of $sales wanted before it)"
      short=1
      break
    fi
    # The device as a power cut would leave it: the seller is stopped, so what
    # it synced is on the device and what it did not may or may not be (the
    # system goes on writing back while the copy is read, as a disk does).
    # It may have finished since: then the copy is not a cut inside the sales.
    if ! kill -STOP "$seller" 2>/dev/null; then
      echo "FAILED: the seller ended before copy $i"
      short=1
      break
    fi
    read_returned
    returned=$seen
    dd if="$loop" of="$work/copy$i.img" bs=1M iflag=direct status=none
    kill -CONT "$seller"
    echo "$returned" > "$work/copy$i.returned"
    if ((returned < wanted)); then
      echo "FAILED: copy $i taken after $returned sales returned ($wanted wanted)"
      short=1
    fi
  done
  if ! wait "$seller"; then
    echo "FAILED: the seller"
    short=1
  fi
  umount "$work/mnt"
  mounts=()
  losetup -d "$loop"

  failed=$short
  echo "$variant: copies taken after these many sales had returned: $(cat "$work"/copy*.returned 2>/dev/null | sort -n | tr '\n' ' ')"
  for img in "$work"/copy*.img; do
    returned=$(cat "${img%.img}.returned")
    # What the system does at the next start after a cut.
    e2fsck -fy "$img" >/dev/null 2>&1 || true
    l=$(losetup -f --show "$img")
    loops+=("$l")
    mkdir -p "$work/m"
    mount "$l" "$work/m"
    rm -rf "$work/check" && cp -a "$work/fresh" "$work/check"
    if ! "$build/tools/commit_powercut" check "$work/m/data" "$work/check" "$returned"; then
      echo "FAILED: $variant, $(basename "$img")"
      failed=1
    fi
    umount "$work/m"
    losetup -d "$l"
  done
  ((failed == 0)) || status=1
}

status=0
for variant in "${variants[@]}"; do
  run "$variant"
done
exit $status
