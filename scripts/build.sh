#!/usr/bin/env bash
# Configures and builds Orbisk into build/ (or $ORBISK_BUILD_DIR) with Ninja; arguments go to the
# configure step, e.g. -DORBISK_BUILD_TESTS=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORBISK_JOBS:-2}
dir=${ORBISK_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" -j"$jobs"
