#!/usr/bin/env bash
# The installer under wine as the self-update starts it (silent, Inno's
# switches), then its uninstaller: per user, below LOCALAPPDATA\Programs,
# with an uninstall entry, and nothing left afterwards.
# Usage: installer_test.sh WINE SETUP HOME
set -u
wine="$1" setup="$2" home="$3"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$setup" ] || fail "no installer at $setup (make windows builds it)"
rm -rf "$home"
mkdir -p "$home"
export WINEPREFIX="$home/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR="$home"
trap '"$(dirname "$wine")/wineserver64" -k >/dev/null 2>&1' EXIT
timeout 180 "$wine" wineboot --init >/dev/null 2>&1 || fail "wine prefix not made"
timeout 120 "$wine" "$setup" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART '/LOG=C:\setup.log' || fail "installer failed"
user="$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)"
dir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Snaplark Desktop"
for f in snaplark.exe uninstall.exe Qt5Core.dll platforms/qwindows.dll fonts/Chivo-Regular.ttf icons/snaplark.ico; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SnaplarkDesktop'
"$wine" reg query "$key" /v DisplayVersion 2>/dev/null | grep -q REG_SZ || fail "no uninstall entry"
timeout 120 "$wine" "$dir/uninstall.exe" /S || fail "uninstaller failed"
# The uninstaller goes on in a copy of itself.
for _ in $(seq 1 100); do
  [ -e "$dir/snaplark.exe" ] || break
  sleep 0.2
done
[ -e "$dir/snaplark.exe" ] && fail "program still there after uninstalling"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstall entry still there"
echo "1 passed, 0 failed"
