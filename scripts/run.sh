#!/usr/bin/env bash
# Main job: the real tool, brevolt.exe, beside the stand-in CAD, simcad.exe, under Wine on
# the practice drawing samples/cross-sections.dxf (five road cross-sections, made by
# samples/make_cross_sections.py), worked as a drafter works it:
#   1. ① on every fill region that has more than one width class: its lines cut the region
#      into bands of one class each;
#   2. ② with one pick in every band of every section (the pick points worked out from the
#      lines ① drew, samples/bands.py), then Esc: each band gets its class and live area;
#   3. ③ last: the table of areas by class per station and the volumes between stations.
# Leaves under out/:
#   result.dxf          the drawing afterwards (the stand-in's DXF)
#   log.txt             the text of the tool's log pane
#   bands.csv           per section and band the class and area of its boundary, and per
#                       section the bands' sum against the fill region's own area (the job
#                       fails when they differ by 0.01 m² or more)
#   cross-sections_土量集計.csv  what ③ wrote beside the drawing
#   screenshot.png      both windows at the end
#   guide/              the pictures for the guide (docs/images/ keeps the ones it uses)
#   simcad/, simcad-width/  the stand-in's state file, transcript and reference report of
#                       the second (②, ③) and the first (①) session
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh

build="${BREVOLT_RUN_BUILD:-build/windows}"  # another folder only for trying changes out
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target brevolt simcad brevolt_driver
# The width analysis on the command line, to find the regions of more than one class.
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target width-segments >/dev/null
width_segments="$root/build/native-release/tools/width-segments"

out="$root/out"
rm -rf "$out"
mkdir -p "$out/simcad" "$out/simcad-width" "$out/guide" "$out/work"
winpath() { echo "Z:$1" | tr '/' '\\'; }
python=/usr/bin/python3
bands="$root/samples/bands.py"

# The drawing is worked on in a folder of its own, as a drafter's drawing stands in a
# project folder: ③ writes its table beside it.
drawing="$out/work/cross-sections.dxf"
cp samples/cross-sections.dxf "$drawing"

# The windows of the guide's pictures (world coordinates): section No.1 and section No.5
# (the upside-down U), each with its station name on the left and the leaders' texts on the
# right.
view_no1="-22000,-8500,31000,5500"
view_no5="-22000,-54500,31000,-42500"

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
# view SIMCAD_OUT WINDOW: the person zooms the stand-in's window ("extents": everything).
view() {
  printf '%s' "$2" >"$1/view"
  for _ in $(seq 50); do [ -e "$1/view" ] || return 0; sleep 0.1; done
}
# start_simcad DRAWING INPUT OUT_DIR: the stand-in on a drawing with the scripted person.
start_simcad() {
  "$wine_run" "$build/simcad/win/simcad.exe" "$(winpath "$1")" \
    --input "$(winpath "$2")" --out "$(winpath "$3")" >"$3/console.txt" 2>&1 &
  simcad_pid=$!
  for _ in $(seq 300); do [ -f "$3/ready" ] && return 0; sleep 0.1; done
  echo "run: the stand-in CAD did not start" >&2
  exit 1
}
# stop_all SIMCAD_OUT: closes the tool, then the stand-in, which writes its outputs.
stop_all() {
  driver close wait-exit 20000 >>"$out/driver.txt" || true
  wait "$brevolt_pid" || true
  touch "$1/quit"
  wait "$simcad_pid" || true
}
fail() {
  echo "run: $1 (see $out/driver.txt, $out/simcad*/)" >&2
  touch "$out/simcad/quit" "$out/simcad-width/quit"
  sleep 2
  exit 1
}

# \uXXXX spellings keep the Japanese texts intact whatever the shell's locale.
drawn='\u4f5c\u56f3\u6570: '   # "作図数: " of ①'s closing line
# "面積連動フィールド文字を設定・再描画しました。"
labelled='\u9762\u7a4d\u9023\u52d5\u30d5\u30a3\u30fc\u30eb\u30c9\u6587\u5b57\u3092\u8a2d\u5b9a\u30fb\u518d\u63cf\u753b\u3057\u307e\u3057\u305f\u3002'
# "土量集計表を保存しました"
tabled='\u571f\u91cf\u96c6\u8a08\u8868\u3092\u4fdd\u5b58\u3057\u307e\u3057\u305f'
# wait_runs N: until the log pane holds ①'s closing line N times (at most 30 s).
wait_runs() {
  for _ in $(seq 60); do
    [ "$(driver log | tr -d '\r' | grep -c '作図数: ')" -ge "$1" ] && return 0
    sleep 0.5
  done
  return 1
}

# --- 1. Button ① on every region of more than one class --------------------------------
"$python" "$bands" regions-to-cut "$drawing" "$width_segments" >"$out/regions-to-cut.txt"
{
  echo "delay 600"
  while read -r _ inside; do echo "pick $inside,0"; done <"$out/regions-to-cut.txt"
} >"$out/simcad-width/input.txt"
start_simcad "$drawing" "$out/simcad-width/input.txt" "$out/simcad-width"
"$wine_run" "$build/app/brevolt.exe" >"$out/brevolt-console.txt" 2>&1 &
brevolt_pid=$!
driver wait-window 30000 >"$out/driver.txt" || fail "the tool did not start"
guide_shot start
view "$out/simcad-width" "$view_no1"
guide_shot section-before
runs=0
while read -r _; do
  runs=$((runs + 1))
  { driver wait-enabled 1001 20000 press 1001 wait-log "$drawn" 30000 >>"$out/driver.txt" &&
      wait_runs "$runs"; } || fail "button ① did not finish run $runs"
done <"$out/regions-to-cut.txt"
guide_shot section-lines
stop_all "$out/simcad-width"
cp "$out/simcad-width/drawing.dxf" "$drawing"

# --- 2. Button ② with one pick in every band ------------------------------------------
"$python" "$bands" picks "$drawing" >"$out/band-picks.txt"
band_count=$(grep -c . "$out/band-picks.txt")
{
  echo "delay 600"
  while read -r _ _ inside label; do
    echo "pick $inside,0"
    echo "pick $label,0"
  done <"$out/band-picks.txt"
  echo "# time for the guide's picture of the leaders before Esc"
  echo "delay 5000"
  echo "esc"
} >"$out/simcad/input.txt"
start_simcad "$drawing" "$out/simcad/input.txt" "$out/simcad"
"$wine_run" "$build/app/brevolt.exe" >>"$out/brevolt-console.txt" 2>&1 &
brevolt_pid=$!
driver wait-window 30000 >>"$out/driver.txt" || fail "the tool did not start again"
view "$out/simcad" "$view_no1"
handle_logs() { find "$WINEPREFIX/drive_c/users" -name earthwork_handles.txt 2>/dev/null || true; }
handle_logs | while read -r log; do rm -f "$log"; done
driver wait-enabled 1002 10000 press 1002 >>"$out/driver.txt" || fail "button ② could not be pressed"
for _ in $(seq 600); do
  [ "$(handle_logs | head -n 1 | xargs -r cat 2>/dev/null | grep -c '^[^#]')" -ge "$band_count" ] &&
    { guide_shot leaders-drawn; break; }
  sleep 0.1
done
[ -f "$out/guide/leaders-drawn.png" ] || echo "run: no picture of the leaders before Esc" >&2
driver wait-log "$labelled" 120000 >>"$out/driver.txt" || fail "the tool did not finish button ②"
guide_shot section-leaders
view "$out/simcad" "$view_no5"
guide_shot u-bands

# --- 3. Button ③: the quantity table ----------------------------------------------------
view "$out/simcad" extents
driver wait-enabled 1004 20000 press 1004 wait-log "$tabled" 60000 >>"$out/driver.txt" ||
  fail "the tool did not finish button ③"
sleep 1
import -window root "$out/screenshot.png"
convert "$out/screenshot.png" -trim +repage "$out/guide/leaders-done.png"
driver log >"$out/log.txt"
stop_all "$out/simcad"
cp "$out/simcad/drawing.dxf" "$out/result.dxf"
table=$(find "$out/work" -name '*.csv' | head -n 1)
[ -n "$table" ] || fail "button ③ left no table beside the drawing"
cp "$table" "$out/"
"$python" "$root/docs/render_csv.py" "$table" "$out/guide/quantities-csv.png" ||
  echo "run: no picture of the quantity table" >&2

# The bands' areas against each region's: the workflow's figures a quantity sheet takes.
"$python" "$bands" table "$out/result.dxf" "$out/bands.csv" ||
  { echo "run: the bands' areas do not add up to their regions' (see $out/bands.csv)" >&2; exit 1; }

echo
echo "Log pane:"
tr -d '\r' <"$out/log.txt"
echo
echo "Bands ($out/bands.csv):"
sed 's/^\xef\xbb\xbf//' "$out/bands.csv" | tr -d '\r'
echo
echo "Results in $out:"
echo "  result.dxf      the drawing after the run"
echo "  log.txt         the tool's log pane"
echo "  bands.csv       every band's class and area, and each section's sum"
echo "  $(basename "$table")  the quantity table of button ③"
echo "  screenshot.png  the tool beside the stand-in CAD"
echo "  guide/          the guide's pictures (copy to docs/images/ to update the guide)"
