#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop reads from it: the desktop
# entry and the AppStream metainfo pass their validators, the icon exists in every hicolor size
# (PNGs of exactly that size), the manual page and the bash completion are there, and the program
# the entry starts is installed and reaches its desktop module.
# Usage: validate_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/orbisk-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null

id=org.orbisk.Orbisk
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml"

exec_line=$(grep '^Exec=' "$prefix/share/applications/$id.desktop")
[ "$exec_line" = "Exec=orbisk %F" ] || { echo "unexpected $exec_line"; exit 1; }
[ -x "$prefix/bin/orbisk" ] || { echo "bin/orbisk is not installed"; exit 1; }
[ -x "$prefix/lib/orbisk/Tools/orbisk-encode" ] || { echo "the encoder tool is not installed"; exit 1; }
[ -f "$prefix/lib/orbisk/orbisk-desktop.so" ] || { echo "the desktop module is not installed"; exit 1; }
# Without a display the installed program's graphical start ends in the desktop module's own message,
# so the module was found and loaded from the installation.
no_display=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$prefix/config" \
  "$prefix/bin/orbisk" 2>&1 || true)
case "$no_display" in
  "orbisk: no display to show the window on"*) ;;
  *) echo "the installed program did not reach its desktop module: $no_display"; exit 1 ;;
esac
# The manual page (compressed, as man finds it) and the bash completion.
[ -s "$prefix/share/man/man1/orbisk.1.gz" ] || { echo "the manual page is not installed"; exit 1; }
zcat "$prefix/share/man/man1/orbisk.1.gz" | grep -q '^\.TH ORBISK 1 ' || { echo "the manual page is not orbisk(1)"; exit 1; }
[ -s "$prefix/share/bash-completion/completions/orbisk" ] || { echo "the bash completion is not installed"; exit 1; }
[ -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || { echo "scalable icon missing"; exit 1; }
[ -s "$prefix/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" ] || { echo "symbolic icon missing"; exit 1; }
for size in 16 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -s "$png" ] || { echo "missing $png"; exit 1; }
  # Width and height from the PNG's IHDR chunk (bytes 16-23, big-endian).
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<< "$dims"
  width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
  height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || { echo "$png is ${width}x${height}"; exit 1; }
done
echo "installed desktop entry, metainfo and icons are valid"
