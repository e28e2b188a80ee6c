#!/usr/bin/env bash
# Configures and builds Orbisk with its tests, sanitizer builds and benchmarks into build/ with
# Ninja (scripts/run.sh may have configured the same folder for the application alone).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORBISK_JOBS:-2}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBISK_BUILD_TESTS=ON -DORBISK_SANITIZE_TESTS=ON -DORBISK_BUILD_BENCHMARKS=ON "$@"
cmake --build build -j"$jobs"
