#!/usr/bin/env bash
# Renders every state of the batch screen (with its menus, dialogs and questions) and of the
# preview screen offscreen, at scale 1 and 2, into PNG files under build/screenshots/ for review. Builds only what it needs (the build folder
# must be configured with the tests, as scripts/build.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORBISK_JOBS:-2}
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j"$jobs" --target orbisk_screenshots orbisk_preview_screenshots
out=build/screenshots
rm -rf "$out"
mkdir -p "$out"
for scale in 1 2; do
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale build/tests/orbisk_screenshots "$out"
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale build/tests/orbisk_preview_screenshots "$out"
done
echo "screenshots: $(ls "$out" | wc -l) files in $out"
