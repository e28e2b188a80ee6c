#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and benchmarking Orbisk needs.
# Idempotent: refreshes the package lists at most once per call and installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev python3
  # codecs, colour management, resampling
  libjpeg62-turbo-dev libjpeg-turbo-progs libheif-dev libheif-examples liblcms2-dev libstb-dev
  # desktop shell: Qt 6 Widgets, D-Bus and SVG; a session bus for the single-instance tests;
  # validators of the installed desktop entry and AppStream metainfo
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqt6svg6 dbus desktop-file-utils appstream
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev time e2fsprogs attr util-linux
  # real photos for tests and benchmarks
  mate-backgrounds lomiri-wallpapers-16.04
  # peer tools measured by the benchmarks
  jpegoptim hyperfine
  # the reference denoiser measured by the denoiser benchmark (never linked into Orbisk)
  libopencv-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
