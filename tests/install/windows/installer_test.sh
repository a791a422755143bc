#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix of its own: a silent
# install (/S, with start with Windows) puts both programs, the README and
# the uninstaller under Program Files, the Start-menu entries, the
# uninstall entry and the Run value in place; the silent uninstall leaves
# no file and no registry value of ours behind. The portable zip, unpacked
# anywhere writable, keeps the settings and logs beside its programs. Exits
# 77 (skipped) without the installer (makensis missing when it was built).
# Usage: installer_test.sh INSTALLER.exe PORTABLE.zip
set -uo pipefail
installer="$1"
zip=$(realpath "$2")
[ -f "$installer" ] || { echo "installer_test: no installer ($installer); skipped"; exit 77; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
# No Mono or Gecko installers, and no entries in the host's own menus.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap '"$wineserver" -k </dev/null >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
"$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -w
drive_c="$WINEPREFIX/drive_c"
# What the prefix holds before: its files, and the registry's lines naming us.
snapshot() {
  (cd "$drive_c" && find . -path './users/*/AppData/Local/Temp' -prune -o -path './windows' -prune \
    -o -path "./users/*/Temp" -prune -o -print | sort)
}
before=$(mktemp)
trap '"$wineserver" -k </dev/null >/dev/null 2>&1; rm -rf "$WINEPREFIX" "$before"' EXIT
snapshot >"$before"

installer_path=$(realpath "$installer")
"$wine" "Z:${installer_path//\//\\}" /S /AUTOSTART </dev/null >/dev/null 2>&1
"$wineserver" -w
dir="$drive_c/Program Files/Tallyvane"
for f in tallyvane.exe tallyvane-cli.exe README.md Uninstall.exe; do
  check "installed $f" test -f "$dir/$f"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tallyvane"
check "Start-menu entry" test -f "$menu/Tallyvane.lnk"
check "Start-menu uninstaller entry" test -f "$menu/Uninstall Tallyvane.lnk"
run=$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Tallyvane 2>/dev/null | tr -d '\r')
check "Run value names the installed program" grep -q 'Program Files\\Tallyvane\\tallyvane.exe' <<<"$run"
check "uninstall entry" grep -q 'Tallyvane' \
  <<<"$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyvane' 2>/dev/null)"
check "the installed terminal program runs" grep -q "^tallyvane-cli " \
  <<<"$("$wine" "C:\\Program Files\\Tallyvane\\tallyvane-cli.exe" --version 2>/dev/null | tr -d '\r')"

# The settings and logs a run leaves in the user's folder go too.
local_app_data=$("$wine" winepath -u "$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
settings="${local_app_data%/}/Tallyvane"
mkdir -p "$settings"
echo "[Tallyvane]" >"$settings/config.ini"
"$wine" "C:\\Program Files\\Tallyvane\\Uninstall.exe" /S </dev/null >/dev/null 2>&1
"$wineserver" -w
check "Program Files folder removed" test ! -e "$dir"
check "Start-menu folder removed" test ! -e "$menu"
check "settings folder removed" test ! -e "$settings"
check "no file left behind" diff "$before" <(snapshot)
grep -i -B3 tallyvane "$WINEPREFIX"/*.reg >&2
check "no registry value left behind" test -z "$(grep -il tallyvane "$WINEPREFIX"/*.reg)"

# The portable copy: unpacked, its terminal program writes its log beside itself.
portable="$drive_c/portable"
mkdir -p "$portable"
(cd "$portable" && cmake -E tar xf "$zip")
for f in tallyvane.exe tallyvane-cli.exe README.md; do
  check "zip holds Tallyvane/$f" test -f "$portable/Tallyvane/$f"
done
"$wine" 'C:\portable\Tallyvane\tallyvane-cli.exe' --sockets </dev/null >/dev/null 2>&1
"$wineserver" -w
check "the portable copy keeps its log beside it" test -f "$portable/Tallyvane/log1.txt"
exit $fail
