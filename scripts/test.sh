#!/usr/bin/env bash
# Installs what is missing, builds everything (including the sanitized test builds) and runs
# every test. The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
cd build
ctest -j"${ORBISK_JOBS:-2}" --output-on-failure --timeout 600
