#!/usr/bin/env bash
# Runs the bash completion of orbisk on command lines typed in a folder of photos and other files,
# and checks that it offers every option the program's own help names.
# Usage: bash_completion_test.sh COMPLETION_FILE ORBISK
set -euo pipefail
completion=$(realpath "$1")
orbisk=$(realpath "$2")
# shellcheck source=/dev/null
source "$completion"

folder=$(mktemp -d /tmp/orbisk-completion.XXXXXX)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir "Sub Folder" Trip
touch a.jpg B.HEIC c.JpEg d.heif e.jpe notes.txt "photo with space.jpeg" -- -dash.jpg Trip/in.jpg

failures=0

# The completions offered for a command line whose last word is being completed ("" for a new word),
# sorted, one per line. Words are split as bash splits them for completion ("=" apart).
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _orbisk
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

expect() {
  local expected=$1
  shift
  local actual
  actual=$(offered "$@" | tr '\n' '|')
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: completing [$*] offered [$actual], expected [$expected]"
    failures=$((failures + 1))
  fi
}

photos_and_folders='-dash.jpg|B.HEIC|Sub Folder|Trip|a.jpg|c.JpEg|d.heif|e.jpe|photo with space.jpeg|'
expect '--check-after-move|--check-installation|' orbisk --ch
expect "$photos_and_folders" orbisk ''
expect '--restore|' orbisk --res
expect "$photos_and_folders" orbisk --restore ''
expect '-dash.jpg|' orbisk --restore -- -
expect '--output|' orbisk --batch --ou
expect 'copies|folder|replace|' orbisk --batch --output ''
expect 'folder|' orbisk --batch --output = fo
expect 'copies|folder|replace|' orbisk --batch --lossless --output =
expect "$photos_and_folders" orbisk --batch --lossless ''
expect 'Sub Folder|Trip|' orbisk --batch --output folder --export-folder ''
expect "-dash.jpg|B.HEIC|Sub Folder|Trip|a.jpg|c.JpEg|d.heif|e.jpe|notes.txt|photo with space.jpeg|" \
  orbisk --batch --files-from ''
expect '' orbisk --batch --shard ''
expect '-dash.jpg|' orbisk --batch -- -
expect 'Trip/in.jpg|' orbisk --batch Trip/
expect 'photo with space.jpeg|' orbisk --assess ph
expect 'Sub Folder|Trip|' orbisk --verify-photo a.jpg ''
expect 'lossless|' orbisk --verify-photo a.jpg out l
expect 'auto|' orbisk --verify-photo a.jpg out 0.3 0.2 ''
expect '' orbisk --check-installation ''

# Every option the help texts name is offered.
options_in() { grep -oE '(^|[][ |,(])--?[a-z0-9][a-z0-9-]*' | sed -E 's/^[][ |,(]//' | sort -u; }
mode_offers=$(offered orbisk -)
batch_offers=$(offered orbisk --batch -)
help=$("$orbisk" --help)
batch_help=$("$orbisk" --batch --help)
for option in $(options_in <<< "$help"); do
  grep -qxF -- "$option" <<< "$mode_offers" || { echo "FAIL: orbisk $option is not offered"; failures=$((failures + 1)); }
done
for option in $(options_in <<< "$batch_help" | grep -v -e '^--batch$' -e '^-print0$'); do
  grep -qxF -- "$option" <<< "$batch_offers" || { echo "FAIL: orbisk --batch $option is not offered"; failures=$((failures + 1)); }
done

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "bash completion offers what was expected"
