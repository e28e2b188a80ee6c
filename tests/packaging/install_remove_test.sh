#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it into this machine with apt-get, uses
# the installed files (installation check, one photo compressed, the manual page, the completion,
# the desktop entry and metainfo through their validators), then purges the package and checks that
# nothing of it is left. Needs root; skips (status 77) rather than touch an orbisk package that
# did not come from here.
# Usage: install_remove_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(realpath "$2")
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get > /dev/null || skip "apt-get is missing"
# One package test at a time on a machine (several build folders may run their tests at once), and
# apt-get waits for whoever else holds dpkg's lock rather than failing.
lock_folder=/run/lock
[ -d "$lock_folder" ] || lock_folder=/tmp
exec 9> "$lock_folder/orbisk-package-test.lock"
flock -w 300 9 || skip "another package test kept the machine for five minutes"
apt_get() { apt-get -o DPkg::Lock::Timeout=300 "$@"; }
if dpkg-query -W -f='${Status}' orbisk 2>/dev/null | grep -q 'installed'; then
  skip "an orbisk package is installed already; it is left alone"
fi

work=$(mktemp -d /tmp/orbisk-package-test.XXXXXX)
installed=false
cleanup() {
  if $installed && dpkg-query -W -f='${Status}' orbisk 2>/dev/null | grep -q 'installed'; then
    apt_get purge -y -qq orbisk > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive

deb=$(bash "$source_dir/scripts/package.sh" --from "$build_dir" --output "$work" | tail -n 1)
[ -f "$deb" ] || fail "no package was made"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

installed=true
apt_get install -y -qq --no-install-recommends "$deb" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
dpkg-query -L orbisk > "$work/files"

# The installed program finds its installed tools.
check=$(/usr/bin/orbisk --check-installation)
[ "$check" = '{"encoder":"\/usr\/lib\/orbisk\/Tools\/orbisk-encode","jpegtran":"\/usr\/lib\/orbisk\/Tools\/jpegtran"}' ] ||
  fail "--check-installation printed $check"

# One photo (a corner of a Debian wallpaper, cut by the installed jpegtran) through Smart compression.
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
[ -f "$photo" ] || fail "$photo is missing (mate-backgrounds)"
/usr/lib/orbisk/Tools/jpegtran -crop 640x480+0+0 -copy all "$photo" > "$work/corner.jpg"
mkdir "$work/out"
result=$(/usr/bin/orbisk --verify-photo "$work/corner.jpg" "$work/out")
case "$result" in
  *'"method":"Smart compression"'*'"width":640}') ;;
  *) fail "--verify-photo printed $result" ;;
esac
[ -s "$work/out/corner.jpg" ] || fail "--verify-photo saved nothing"

# Without a display the installed program reaches its installed desktop module, which says so.
no_display=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" /usr/bin/orbisk 2>&1 || true)
case "$no_display" in
  "orbisk: no display to show the window on"*) ;;
  *) fail "the installed program did not reach its desktop module: $no_display" ;;
esac

desktop-file-validate /usr/share/applications/org.orbisk.Orbisk.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/org.orbisk.Orbisk.metainfo.xml > "$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "metainfo"; }
# A minimal image may tell dpkg to leave manual pages out; there man cannot find the page.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg leaves manual pages out here: man orbisk is not tried"
else
  [ "$(man -w orbisk)" = /usr/share/man/man1/orbisk.1.gz ] || fail "man does not find orbisk(1)"
  MANWIDTH=80 man -P cat orbisk 2> /dev/null | grep -q -- '--files-from FILE' || fail "man orbisk does not show the page"
fi
bash -c 'source /usr/share/bash-completion/completions/orbisk && complete -p orbisk' > /dev/null ||
  fail "the bash completion does not load"
[ -s /usr/share/doc/orbisk/copyright ] || fail "no copyright file"

apt_get purge -y -qq orbisk > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
installed=false
if dpkg-query -W -f='${Status}' orbisk 2>/dev/null | grep -q 'installed'; then fail "orbisk is still installed"; fi
left=0
while IFS= read -r path; do
  # Folders the package shared with others (/usr/share/man/man1, ...) stay; nothing of its own does.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ "${path#/usr/lib/orbisk}" != "$path" ] || [ "$path" = /usr/share/doc/orbisk ]; }; then
    echo "left behind: $path"
    left=1
  fi
done < "$work/files"
[ "$left" -eq 0 ] || fail "the purge left files behind"
[ ! -e /usr/lib/orbisk ] || fail "/usr/lib/orbisk is left"
echo "the package installs, works and purges cleanly"
