#!/usr/bin/env bash
# Installs what the application needs, builds it and runs it from the build tree.
#  - With a display (DISPLAY or WAYLAND_DISPLAY set): opens the desktop application; any files or
#    folders given are compressed at once.
#  - Without one: compresses one real sample photo into a fresh folder and prints the result as JSON.
# Only the application is built here (no tests, sanitizer builds or benchmarks); scripts/test.sh
# builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh --app
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBISK_BUILD_TESTS=OFF -DORBISK_SANITIZE=OFF -DORBISK_BUILD_BENCHMARKS=OFF
cmake --build build -j"${ORBISK_JOBS:-2}" --target orbisk orbisk_icons
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/orbisk "$@"
fi
sample=/usr/share/backgrounds/mate/nature/Garden.jpg
output=$(mktemp -d /tmp/orbisk-run.XXXXXX)
echo "No display: compressing $sample into $output" >&2
exec build/bin/orbisk --verify-photo "$sample" "$output"
