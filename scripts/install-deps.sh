#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is present. Later work adds names to PACKAGES.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ clang-16 libclang-rt-16-dev python3 pkg-config git mold ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # libraries of the tree
  libexpected-dev libxml2-dev libssl-dev libsodium-dev libsqlite3-dev zlib1g-dev libbz2-dev libbsd-dev libpng-dev
  libarchive-dev libicu-dev libprotobuf-dev libprotoc-dev protobuf-compiler
  # barcode symbols (the image filter framework's generators)
  libzint-dev
  libboost-dev libboost-regex-dev libboost-system-dev libboost-filesystem-dev
  liblz4-dev libpcap-dev libedit-dev libdb5.3-dev libattr1-dev libcurl4-openssl-dev libnghttp2-dev libphonenumber-dev
  # the UI toolkit's renderer: 2-D drawing, glyphs and the one font it draws with
  libcairo2-dev libfreetype-dev fonts-dejavu-core
  # tools the tests drive
  attr procps iproute2
  # binary patches of app updates, made by the fixture tool in tests
  bsdiff
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
