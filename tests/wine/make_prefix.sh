#!/bin/sh
# Makes the Wine prefix that each Windows end-to-end test copies, once per
# build tree: Wine's own set-up, without the Mono and Gecko installers, and
# Wine's X11 driver told to leave window management alone (with no window
# manager on the tests' X servers, a managed window stalls each time it
# hides). Wine's own fonts go into the prefix's font folder: Wine finds
# Marlett, which draws the title bars' buttons, only there. Wine's
# processes linger and hold inherited pipes: all their output goes to a file.
set -eu
prefix=$1
[ -f "$prefix/.tastiro-ready" ] && exit 0
rm -rf "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
log="$prefix.log"
{
  wineboot -i
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
  wineserver -w
  cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/"
} > "$log" 2>&1 < /dev/null
touch "$prefix/.tastiro-ready"
