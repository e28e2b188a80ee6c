#!/usr/bin/env bash
# Configures and builds Orbisk (with its tests) into build/ with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORBISK_JOBS:-2}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$jobs"
