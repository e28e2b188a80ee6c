#!/usr/bin/env bash
# Builds the Debian package orbisk_VERSION_ARCH.deb and checks it with lintian (an error or a
# warning fails).
#   package.sh                 builds the application alone (no tests) in build-package/ and packages
#                              it there
#   package.sh --from DIR      packages what the configured build folder DIR has built already
#   --output DIR               puts the package into DIR instead of the build folder
# Prints the package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
from=
output=
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    *) echo "package: unknown argument $1 (use --from DIR or --output DIR)" >&2; exit 2 ;;
  esac
done

bash scripts/setup-debian.sh --app --package >&2
if [ -z "$from" ]; then
  from=build-package
  cmake -S . -B "$from" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBISK_DEBUG_INFO=OFF \
    -DORBISK_BUILD_TESTS=OFF -DORBISK_SANITIZE=OFF -DORBISK_BUILD_BENCHMARKS=OFF >&2
  cmake --build "$from" -j"${ORBISK_JOBS:-2}" >&2
fi
output=$(realpath -m "${output:-$from}")
mkdir -p "$output"

staging=$(mktemp -d "$output/.package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cpack --config "$from/CPackConfig.cmake" -B "$staging" >&2
built=("$staging"/orbisk_*.deb)
[ -f "${built[0]}" ] || { echo "package: cpack made no package" >&2; exit 1; }
deb="$output/$(basename "${built[0]}")"

# CPack gives every package with a shared object below /usr/lib maintainer scripts that run
# ldconfig. The only one here is the desktop module, which the program loads by its path, so the
# package goes without them: unpacked, the two scripts removed, packed again owned by root.
tree="$staging/tree"
dpkg-deb -R "${built[0]}" "$tree"
rm -f "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz -b "$tree" "$deb" >&2

lintian --fail-on error,warning --info "$deb" >&2
echo "$deb"
