#!/usr/bin/env bash
# Installs the Debian 12 packages Orbisk needs. Idempotent: refreshes the package lists at most once
# per call and installs only what is missing.
#   setup-debian.sh         everything: building, testing, benchmarking
#   setup-debian.sh --app   only what building and running the application needs
set -euo pipefail

app_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # codecs, colour management, resampling
  libjpeg62-turbo-dev libjpeg-turbo-progs libheif-dev liblcms2-dev libstb-dev
  # desktop shell: Qt 6 Widgets, D-Bus and SVG, native on Wayland; the serif face of the product name
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqt6svg6 qt6-wayland fonts-dejavu-core
  # symbols compiled into the application's resources
  bootstrap-icons
  # the sample photo of the main job
  mate-backgrounds
)

all_packages=(
  "${app_packages[@]}"
  # fuzzing and sanitizers
  clang libclang-rt-14-dev python3
  # HEIC test fixtures
  libheif-examples
  # tests and benchmarks; a session bus for the single-instance tests; validators of the
  # installed desktop entry and AppStream metainfo
  libgtest-dev libgmock-dev libbenchmark-dev time e2fsprogs attr util-linux dbus desktop-file-utils appstream
  # real photos for tests and benchmarks
  lomiri-wallpapers-16.04
  # peer tools measured by the benchmarks
  jpegoptim hyperfine
  # the reference denoiser measured by the denoiser benchmark (never linked into Orbisk)
  libopencv-dev
)

if [ "${1:-}" = "--app" ]; then
  packages=("${app_packages[@]}")
else
  packages=("${all_packages[@]}")
fi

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
