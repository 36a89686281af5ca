#!/usr/bin/env bash
# Installs the packages, configures and builds the tree in build/, and installs it into the
# device root. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
"$top/scripts/install-deps.sh"

build_dir=${BUILD_DIR:-$top/build}
device_root=$(realpath -m "${DEVICE_ROOT:-$top/device}")
jobs=${JOBS:-$(nproc)}

t0=$(date +%s)
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$device_root" ${CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build_dir" -j "$jobs"
t1=$(date +%s)
# Files an earlier install laid into the device root that the build no longer installs (a
# program moved, a test double made test-only) go too: each install lists what it laid out.
kept="$build_dir/device-root-manifest.txt"
previous=$(cat "$kept" 2>/dev/null || cat "$build_dir/install_manifest.txt" 2>/dev/null || true)
cmake --install "$build_dir" --prefix "$device_root" >/dev/null
printf '%s\n' "$previous" | { grep -Fxv -f "$build_dir/install_manifest.txt" || true; } |
  while IFS= read -r file; do
    case "$file" in "$device_root"/*) rm -f -- "$file" ;; esac
  done
cp "$build_dir/install_manifest.txt" "$kept"
echo "build: $((t1 - t0)) s"
