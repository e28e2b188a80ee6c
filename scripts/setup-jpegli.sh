#!/usr/bin/env bash
# Builds the JPEG library that orbisk-encode encodes with (jpegli, and Highway, its SIMD library)
# once, from the upstream tarballs of Debian's own source packages, into a cache folder that every
# build tree and every later call reuses:
#   ${XDG_CACHE_HOME:-~/.cache}/orbisk/jpegli-KEY/{lib,include,share/licenses}
# KEY is taken from the recipe (cmake/jpegli/ and this script), so a changed recipe builds afresh
# beside the old one, and cmake/OrbiskDependencies.cmake finds the folder by the same key.
#
# The tarballs come from the Debian 13 source archive through apt with a private configuration
# (its own sources list, index and download folders under the cache), so the system's apt sources
# are never touched. Each tarball must match both the SHA-256 of the archive's signed Sources index
# and the one pinned in cmake/jpegli/sources.txt. Needs the toolchain, cmake, ninja and
# libjpeg62-turbo-dev (scripts/setup-debian.sh installs them first, then calls this).
set -euo pipefail
# Globs expand in byte order, the order CMake sorts the recipe in (cmake/OrbiskJpegli.cmake), and
# to nothing when nothing matches, as CMake's do.
export LC_ALL=C
shopt -s nullglob
repo=$(cd "$(dirname "$0")/.." && pwd)
recipe=("$repo/cmake/jpegli/sources.txt" "$repo/cmake/jpegli/CMakeLists.txt"
  "$repo/cmake/jpegli/quantized_coefficients.h" "$repo/cmake/jpegli/quantized_coefficients.cc"
  "$repo"/cmake/jpegli/patches/*.patch "$repo/scripts/setup-jpegli.sh")
key=$(cat "${recipe[@]}" | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orbisk
prefix=$cache/jpegli-$key

if [ -f "$prefix/lib/libjpegli-static.a" ] && [ -f "$prefix/lib/libhwy.a" ]; then
  echo "setup: jpegli is built in $prefix"
  exit 0
fi
started=$SECONDS
echo "setup: building jpegli and Highway into $prefix"

# Private apt state: a deb-src line for Debian 13 only, checked against Debian's archive keys.
aptdir=$cache/apt
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
  >"$aptdir/sources.list"
apt_options=(
  -o "Dir::Etc::sourcelist=$aptdir/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
)
# As root apt downloads as its own user, which cannot enter a private home folder; it would fall
# back to root with a warning.
if [ "$(id -u)" -eq 0 ]; then apt_options+=(-o APT::Sandbox::User=root); fi
apt-get "${apt_options[@]}" -qq update

# Unpacks into a work folder that is renamed into place only when everything is built, so a build
# that stops half-way never looks finished.
work=$(mktemp -d "$cache/jpegli-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tarballs" "$work/src"

# The SHA-256 that the signed Sources index gives for `tarball` of source package `package`.
index_sha256() {
  apt-cache "${apt_options[@]}" showsrc --only-source "$1" | awk -v file="$2" '
    /^Checksums-Sha256:/ { listed = 1; next }
    /^[^ ]/ { listed = 0 }
    listed && $3 == file { print $1; exit }'
}

declare -A unpacked
while read -r package suite tarball pinned; do
  case "$package" in '#'* | '') continue ;; esac
  indexed=$(index_sha256 "$package" "$tarball")
  if [ "$indexed" != "$pinned" ]; then
    echo "setup: Debian's $suite Sources index lists ${indexed:-no} SHA-256 for $tarball, not the pinned $pinned" >&2
    exit 1
  fi
  # Only the upstream tarball: the Debian packaging is not needed (and not always served).
  (cd "$work/tarballs" && apt-get "${apt_options[@]}" -qq source --download-only --tar-only "$package" >/dev/null)
  actual=$(sha256sum "$work/tarballs/$tarball" | cut -d' ' -f1)
  if [ "$actual" != "$pinned" ]; then
    echo "setup: $tarball has SHA-256 $actual, not the pinned $pinned" >&2
    exit 1
  fi
  mkdir -p "$work/src/$package"
  tar -xzf "$work/tarballs/$tarball" -C "$work/src/$package" --strip-components=1
  unpacked[$package]=$work/src/$package
done <"$repo/cmake/jpegli/sources.txt"

# Our patches to jpegli's encoder (cmake/jpegli/patches/, in name order): each makes it faster and
# leaves every byte it writes unchanged.
for change in "$repo"/cmake/jpegli/patches/*.patch; do
  patch -p1 --quiet --forward --directory="${unpacked[jpeg-xl]}" <"$change"
done

cmake -S "$repo/cmake/jpegli" -B "$work/build" -G Ninja -Wno-dev \
  -DJPEGLI_SOURCE_DIR="${unpacked[jpeg-xl]}" -DHWY_SOURCE_DIR="${unpacked[highway]}" \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" -j"${ORBISK_JOBS:-2}" --target jpegli-static hwy
cmake --install "$work/build" >/dev/null

rm -rf "$prefix"
mv "$work/prefix" "$prefix"
echo "setup: jpegli built in $((SECONDS - started)) s"
