#!/usr/bin/env bash
# Installs what is missing, builds Orbisk with its tests into build/ and the sanitizer
# configuration into build-sanitize/ (the tests of code that parses untrusted bytes or manages
# memory by hand, and the fuzz-corpus replays, under AddressSanitizer and UBSan), and runs both
# test sets. The last lines are CTest's summaries; the status is non-zero when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORBISK_JOBS:-2}
bash scripts/setup-debian.sh --tests
bash scripts/build.sh -DORBISK_BUILD_TESTS=ON -DORBISK_SANITIZE=OFF -DORBISK_BUILD_BENCHMARKS=OFF -DORBISK_DEBUG_INFO=OFF
ORBISK_BUILD_DIR=build-sanitize bash scripts/build.sh -DORBISK_BUILD_TESTS=ON -DORBISK_SANITIZE=ON

status=0
echo "== tests" >&2
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600 || status=1
echo "== sanitizer configuration" >&2
ctest --test-dir build-sanitize -j"$jobs" --output-on-failure --timeout 600 || status=1
exit "$status"
