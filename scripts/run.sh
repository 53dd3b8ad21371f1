#!/usr/bin/env bash
# Main job: the real tool, brevolt.exe, beside the stand-in CAD, simcad.exe, under Wine on
# the sample embankment plan samples/embankment.dxf. Button ① is pressed for two fill
# regions (the scripted user picks inside each); then button ② classifies all six fill
# regions by width and gives each a leader labelled with its class and live area field.
# Leaves under out/:
#   result.dxf      the drawing afterwards (the stand-in's DXF)
#   log.txt         the text of the tool's log pane
#   screenshot.png  both windows
#   guide/          the pictures for the guide (docs/images/ keeps the ones it uses)
#   simcad/         the stand-in's state file, transcript and reference report
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh

build="${BREVOLT_RUN_BUILD:-build/windows}"  # another folder only for trying changes out
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target brevolt simcad brevolt_driver

out="$root/out"
rm -rf "$out"
mkdir -p "$out/simcad" "$out/guide"
winpath() { echo "Z:$1" | tr '/' '\\'; }

# The person at AutoCAD: one pick per press of ①, inside the ramp and inside the shoulder.
# ①'s command text ends in one line feed, so AutoCAD's command line is idle after each press
# and ② can follow at once.
# Then ②'s command for all six regions: per region a point inside it and the point for the
# leader's text, one row each so that no text overlaps another or crosses a leader (the
# left three above the plan, their texts running right; the right three below, running
# left), and Esc to end the command.
cat > "$out/simcad-input.txt" <<'EOF'
delay 600
pick 1000,6000,0
pick 9000,3000,0
delay 250
pick 1000,6000,0
pick 2000,20500,0
pick 9000,3000,0
pick 10000,18000,0
pick 17500,6000,0
pick 18500,15500,0
pick 31000,4000,0
pick 30000,-4000,0
pick 36900,5000,0
pick 35900,-6500,0
pick 44000,5000,0
pick 43000,-9000,0
# time for the guide's picture of the leaders before Esc
delay 5000
esc
EOF

source scripts/dev-env.sh "$build"
# Xvfb has no window manager: let Wine draw the captions and frames of both windows.
for exe in brevolt.exe simcad.exe; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Decorated /d N /f >/dev/null 2>&1 || true
done
wine_run="$build/wine-run.sh"
driver() { "$wine_run" "$build/tests/driver/brevolt_driver.exe" "$@"; }
# guide_shot NAME: both windows as they are now, cut to the windows, for the guide.
guide_shot() {
  sleep 1  # let both windows repaint
  import -window root "$out/guide/$1.png" && mogrify -trim +repage "$out/guide/$1.png"
}

"$wine_run" "$build/simcad/win/simcad.exe" "$(winpath "$root/samples/embankment.dxf")" \
  --input "$(winpath "$out/simcad-input.txt")" --out "$(winpath "$out/simcad")" \
  >"$out/simcad/console.txt" 2>&1 &
simcad_pid=$!
for _ in $(seq 300); do [ -f "$out/simcad/ready" ] && break; sleep 0.1; done
[ -f "$out/simcad/ready" ] || { echo "run: the stand-in CAD did not start" >&2; exit 1; }

"$wine_run" "$build/app/brevolt.exe" >"$out/brevolt-console.txt" 2>&1 &
brevolt_pid=$!

# \uXXXX spellings keep the Japanese texts intact whatever the shell's locale.
done_two='\u4f5c\u56f3\u6570: 2\u672c'   # "作図数: 2本"
done_one='\u4f5c\u56f3\u6570: 1\u672c'   # "作図数: 1本"
# "面積連動フィールド文字を設定・再描画しました。"
labelled='\u9762\u7a4d\u9023\u52d5\u30d5\u30a3\u30fc\u30eb\u30c9\u6587\u5b57\u3092\u8a2d\u5b9a\u30fb\u518d\u63cf\u753b\u3057\u307e\u3057\u305f\u3002'
driver wait-window 30000 >/dev/null && guide_shot start
driver wait-window 30000 \
       press 1001 wait-log "$done_two" 30000 \
       wait-enabled 1001 10000 press 1001 wait-log "$done_one" 30000 >"$out/driver.txt" ||
  { echo "run: the tool did not finish its runs (see $out/driver.txt, $out/simcad/)" >&2
    touch "$out/simcad/quit"; sleep 2; exit 1; }
guide_shot width-done
handle_logs() { find "$WINEPREFIX/drive_c/users" -name earthwork_handles.txt 2>/dev/null || true; }
handle_logs | while read -r log; do rm -f "$log"; done
driver wait-enabled 1002 10000 press 1002 >>"$out/driver.txt" &&
  for _ in $(seq 200); do
    [ "$(handle_logs | head -n 1 | xargs -r cat | grep -c .)" -ge 6 ] && { guide_shot leaders-drawn; break; }
    sleep 0.1
  done
[ -f "$out/guide/leaders-drawn.png" ] || echo "run: no picture of the leaders before Esc" >&2
driver wait-log "$labelled" 60000 >>"$out/driver.txt" ||
  { echo "run: the tool did not finish button ② (see $out/driver.txt, $out/simcad/)" >&2
    touch "$out/simcad/quit"; sleep 2; exit 1; }
sleep 1  # let both windows repaint before the picture
import -window root "$out/screenshot.png"
convert "$out/screenshot.png" -trim +repage "$out/guide/leaders-done.png"
driver log >"$out/log.txt"
driver close wait-exit 20000 >>"$out/driver.txt"
wait "$brevolt_pid" || true

touch "$out/simcad/quit"
wait "$simcad_pid" || true
cp "$out/simcad/drawing.dxf" "$out/result.dxf"

echo
echo "Log pane:"
tr -d '\r' <"$out/log.txt"
echo
echo "Results in $out:"
echo "  result.dxf      the drawing after the run"
echo "  log.txt         the tool's log pane"
echo "  screenshot.png  the tool beside the stand-in CAD"
echo "  guide/          the guide's pictures (copy to docs/images/ to update the guide)"
echo "  simcad/         the stand-in's state.json, transcript.txt, references.json"
