#!/usr/bin/env bash
# Main job: the real tool, brevolt.exe, beside the stand-in CAD, simcad.exe, under Wine on
# the practice drawing samples/cross-sections.dxf (five road cross-sections, made by
# samples/make_cross_sections.py). Button ① is pressed for two fill regions (the scripted
# user picks inside each): the widening against a benched slope (No.1) and the raised and
# widened embankment shaped like an upside-down U (No.5). Then button ② classifies all five
# fill regions by width and gives each a leader labelled with its class and live area field.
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

drawing="$root/samples/cross-sections.dxf"
# Where the person picks: per fill region a point inside it and the point for its leader's
# text, as the drawing's script gives them ("No.1 X,Y X,Y").
picks=$(/usr/bin/python3 samples/make_cross_sections.py --picks)
pick_of() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' <<<"$picks"; }

# The person at AutoCAD: one pick per press of ①, inside No.1 and inside No.5. ①'s command
# text ends in one line feed, so AutoCAD's command line is idle after each press and ② can
# follow at once. Then ②'s command for all five regions, from the top section down: per
# region a point inside it and the point for the leader's text (above its section, clear of
# the others), and Esc to end the command.
{
  echo "delay 600"
  echo "pick $(pick_of No.1 2),0"
  echo "pick $(pick_of No.5 2),0"
  echo "delay 250"
  while read -r _ inside label; do
    echo "pick $inside,0"
    echo "pick $label,0"
  done <<<"$picks"
  echo "# time for the guide's picture of the leaders before Esc"
  echo "delay 5000"
  echo "esc"
} > "$out/simcad-input.txt"
regions=$(grep -c . <<<"$picks")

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

"$wine_run" "$build/simcad/win/simcad.exe" "$(winpath "$drawing")" \
  --input "$(winpath "$out/simcad-input.txt")" --out "$(winpath "$out/simcad")" \
  >"$out/simcad/console.txt" 2>&1 &
simcad_pid=$!
for _ in $(seq 300); do [ -f "$out/simcad/ready" ] && break; sleep 0.1; done
[ -f "$out/simcad/ready" ] || { echo "run: the stand-in CAD did not start" >&2; exit 1; }

"$wine_run" "$build/app/brevolt.exe" >"$out/brevolt-console.txt" 2>&1 &
brevolt_pid=$!

# \uXXXX spellings keep the Japanese texts intact whatever the shell's locale.
drawn='\u4f5c\u56f3\u6570: '   # "作図数: " of ①'s closing line
# wait_runs N: until the log pane holds ①'s closing line N times (at most 30 s).
wait_runs() {
  for _ in $(seq 60); do
    [ "$(driver log | tr -d '\r' | grep -c '作図数: ')" -ge "$1" ] && return 0
    sleep 0.5
  done
  return 1
}
# "面積連動フィールド文字を設定・再描画しました。"
labelled='\u9762\u7a4d\u9023\u52d5\u30d5\u30a3\u30fc\u30eb\u30c9\u6587\u5b57\u3092\u8a2d\u5b9a\u30fb\u518d\u63cf\u753b\u3057\u307e\u3057\u305f\u3002'
driver wait-window 30000 >/dev/null && guide_shot start
{ driver wait-window 30000 press 1001 wait-log "$drawn" 30000 >"$out/driver.txt" && wait_runs 1 &&
    driver wait-enabled 1001 10000 press 1001 >>"$out/driver.txt" && wait_runs 2; } ||
  { echo "run: the tool did not finish its runs (see $out/driver.txt, $out/simcad/)" >&2
    touch "$out/simcad/quit"; sleep 2; exit 1; }
guide_shot width-done
handle_logs() { find "$WINEPREFIX/drive_c/users" -name earthwork_handles.txt 2>/dev/null || true; }
handle_logs | while read -r log; do rm -f "$log"; done
driver wait-enabled 1002 10000 press 1002 >>"$out/driver.txt" &&
  for _ in $(seq 200); do
    [ "$(handle_logs | head -n 1 | xargs -r cat | grep -c '^[^#]')" -ge "$regions" ] && { guide_shot leaders-drawn; break; }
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

# The guide's picture of how ② measures a region: section No.5 alone, its upside-down U
# with ①'s lines, then classed by ② across both arms.
u_dir="$out/simcad-u"
mkdir -p "$u_dir"
/usr/bin/python3 samples/make_cross_sections.py "$u_dir/no5.dxf" --section No.5
read -r _ u_inside u_label <<<"$(/usr/bin/python3 samples/make_cross_sections.py --picks --section No.5)"
printf '%s\n' "delay 600" "pick $u_inside,0" "delay 250" "pick $u_inside,0" "pick $u_label,0" \
  "delay 3000" "esc" >"$u_dir/input.txt"
"$wine_run" "$build/simcad/win/simcad.exe" "$(winpath "$u_dir/no5.dxf")" \
  --input "$(winpath "$u_dir/input.txt")" --out "$(winpath "$u_dir")" >"$u_dir/console.txt" 2>&1 &
simcad_pid=$!
for _ in $(seq 300); do [ -f "$u_dir/ready" ] && break; sleep 0.1; done
"$wine_run" "$build/app/brevolt.exe" >>"$out/brevolt-console.txt" 2>&1 &
brevolt_pid=$!
if driver wait-window 30000 press 1001 wait-log "$drawn" 30000 \
          wait-enabled 1002 20000 press 1002 wait-log "$labelled" 60000 >>"$out/driver.txt"; then
  guide_shot measure-u
else
  echo "run: no picture of the upside-down U (see $out/driver.txt, $u_dir/)" >&2
fi
driver close wait-exit 20000 >>"$out/driver.txt" || true
wait "$brevolt_pid" || true
touch "$u_dir/quit"
wait "$simcad_pid" || true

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
