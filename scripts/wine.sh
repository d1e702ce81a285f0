#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine without a display: its own prefix (made on first
# use, under the dependency cache unless WINEPREFIX names one), no Wine messages, no crash
# dialog, no desktop menus and no offer to install Mono or Gecko. Safe to run many at once.
set -euo pipefail
wine_dir=/usr/lib/wine
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/sarnova/wine-prefix}"
export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.ready-1" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.ready-1" ]; then
        rm -rf "$WINEPREFIX"
        "$wine_dir/wine64" wineboot --init </dev/null >/dev/null 2>&1
        # An unhandled exception ends the program with a failing exit code: no dialog, and
        # a debugger that does not exist (Wine's own would end it with code 0).
        "$wine_dir/wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
            /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
        "$wine_dir/wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d no-debugger.exe /f </dev/null >/dev/null 2>&1
        "$wine_dir/wineserver" -w
        touch "$WINEPREFIX/.ready-1"
    fi
    exec 9>&-
fi
exec "$wine_dir/wine64" "$@" </dev/null
