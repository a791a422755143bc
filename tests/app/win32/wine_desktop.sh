#!/usr/bin/env bash
# Runs a Windows test program under Wine on a desktop of its own: a private
# X server (Xvfb) with a window manager whose panel holds a tray (jwm), and a
# Wine prefix kept for the desktop tests, whose programs (Wine's desktop
# process with its tray among them) end with the run. Exits 77 (skipped)
# when Xvfb or jwm is missing.
# Usage: wine_desktop.sh PREFIX PROGRAM.exe [ARGS]
set -uo pipefail
for tool in Xvfb jwm; do
  command -v "$tool" >/dev/null || { echo "wine_desktop: $tool is not installed; skipped"; exit 77; }
done
export WINEPREFIX="$1"
shift
# No Mono or Gecko installers, and no entries in the host's own menus.
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
run_dir=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  "$wineserver" -k </dev/null >/dev/null 2>&1
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT
if [ ! -d "$WINEPREFIX" ]; then
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # The shell process wineboot starts has no display; while it lives it owns
  # the tray, and icons added to it would never reach the panel's.
  timeout 60 "$wineserver" -w </dev/null >/dev/null 2>&1
fi
# The server picks a free display and writes its number.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$run_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run_dir/display" ] && break
  sleep 0.1
done
[ -s "$run_dir/display" ] || { echo "wine_desktop: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$run_dir/display")"
jwm >/dev/null 2>&1 &
wm_pid=$!
sleep 1
"$wine" "$@"
