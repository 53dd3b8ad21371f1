#!/usr/bin/env bash
# Creates a Wine prefix for one build folder, with Japanese fonts linked in.
# Usage: wine-prefix.sh PREFIX. Does nothing when the prefix is ready.
set -euo pipefail
prefix="$1"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
# Wine draws the caption buttons with its Marlett font (fonts-wine), which it reads from the
# prefix's Fonts folder: put it there, also into a prefix made before fonts-wine came.
wine_marlett=/usr/share/wine/fonts/marlett.ttf
prefix_fonts="$prefix/drive_c/windows/Fonts"
if [ -f "$wine_marlett" ] && [ -d "$prefix_fonts" ] && [ ! -e "$prefix_fonts/marlett.ttf" ]; then
  cp "$wine_marlett" "$prefix_fonts/"
fi
if [ -f "$prefix/.brevolt-ready" ]; then exit 0; fi

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add "$key" /v "$face" /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1
done
wineserver -w
if [ -f "$wine_marlett" ] && [ -d "$prefix_fonts" ]; then cp -n "$wine_marlett" "$prefix_fonts/"; fi
touch "$prefix/.brevolt-ready"
