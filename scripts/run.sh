#!/usr/bin/env bash
# Installs what is missing, builds Orbisk and runs its main job from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
exec build/bin/orbisk --check-installation
