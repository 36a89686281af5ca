#!/usr/bin/env bash
# Installs the packages, configures and builds the tree in build/, and installs it into the
# device root. Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
"$top/scripts/install-deps.sh"

build_dir=${BUILD_DIR:-$top/build}
device_root=${DEVICE_ROOT:-$top/device}
jobs=${JOBS:-$(nproc)}

t0=$(date +%s)
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$device_root" ${CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build_dir" -j "$jobs"
t1=$(date +%s)
cmake --install "$build_dir" --prefix "$device_root" >/dev/null
echo "build: $((t1 - t0)) s"
