#!/usr/bin/env bash
# Installs what is missing, builds Orbisk and runs its main job from the build tree: one real
# sample photo is compressed into a fresh folder and the result is printed as JSON. This needs no
# display (the desktop window is not part of the build yet).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
bash scripts/build.sh
sample=/usr/share/backgrounds/mate/nature/Garden.jpg
output=$(mktemp -d /tmp/orbisk-run.XXXXXX)
echo "Compressing $sample into $output" >&2
exec build/bin/orbisk --verify-photo "$sample" "$output"
