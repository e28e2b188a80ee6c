#!/usr/bin/env bash
# Installs the Debian 12 packages Orbisk needs, by group, then builds the encoder's JPEG library
# (jpegli, which no Debian 12 package holds) from Debian's source archive once into a cache folder
# (scripts/setup-jpegli.sh). Idempotent: refreshes the package lists at most once per call,
# installs only what is missing and reuses the cached jpegli build.
#   setup-debian.sh           every group
#   setup-debian.sh --app     only building and running the application
#   setup-debian.sh --tests   the application and its tests (both test configurations, which test
#                             the Debian package too)
#   --package                 add what scripts/package.sh needs
#   --bench, --fuzz           add the benchmarks' extras, or clang for the libFuzzer build
set -euo pipefail

app=(
  # toolchain
  build-essential cmake ninja-build pkg-config git patch
  # codecs, colour management, resampling; jpegtran travels with the program
  libjpeg62-turbo-dev libjpeg-turbo-progs libheif-dev liblcms2-dev libstb-dev
  # desktop shell: Qt 6 Widgets, D-Bus and SVG, native on Wayland; the serif face of the product name
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins libqt6svg6 qt6-wayland fonts-dejavu-core
  # symbols compiled into the application's resources
  bootstrap-icons
  # the sample photo of the main job
  mate-backgrounds
)
tests=(
  libgtest-dev libgmock-dev
  # write protection (chattr), extended attributes, mounts
  e2fsprogs attr util-linux
  # HEIC fixtures and real photos
  libheif-examples lomiri-wallpapers-16.04
  # a session bus for the single-instance tests; validators of the installed desktop entry and
  # AppStream metainfo
  dbus desktop-file-utils appstream
  # shards of one library run side by side, as the README shows
  parallel
)
# building the Debian package (CPack's DEB generator runs dpkg-shlibdeps and file) and checking it;
# lintian reads the manual page with man-db
package=(dpkg-dev file lintian man-db)
bench=(
  libbenchmark-dev time python3 lomiri-wallpapers-16.04
  # peer tools measured by the benchmarks
  jpegoptim hyperfine
  # the reference denoiser measured by the denoiser benchmark (never linked into Orbisk)
  libopencv-dev
)
fuzz=(clang libclang-rt-14-dev)

packages=("${app[@]}")
if [ $# -eq 0 ]; then set -- --tests --package --bench --fuzz; fi
for group in "$@"; do
  case "$group" in
    --app) ;;
    --tests) packages+=("${tests[@]}" "${package[@]}") ;;
    --package) packages+=("${package[@]}") ;;
    --bench) packages+=("${bench[@]}") ;;
    --fuzz) packages+=("${fuzz[@]}") ;;
    *) echo "setup: unknown group $group (use --app, --tests, --package, --bench or --fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
else
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every group builds orbisk-encode, which links jpegli statically; as the calling user, not root.
bash "$(dirname "$0")/setup-jpegli.sh"
