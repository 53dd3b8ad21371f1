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
view_no1="-21500,-8000,44000,5600"
view_no5="-21500,-53500,44000,-44500"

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
# section_shot NAME SIMCAD_OUT X0,Y0,X1,Y1: a picture of one section alone: the stand-in's
# window zoomed to that window of the drawing (the width decides the scale, so the leaders'
# texts fit), cut to the rows the section takes.
section_shot() {
  view "$2" "$3"
  sleep 1
  import -window root "$out/guide/$1-full.png"
  # The stand-in's window on the screen; Wine draws its frame and caption inside it.
  local geometry
  geometry=$(xwininfo -root -tree | grep -F '"simcad - ' | head -n 1 |
             grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | tail -n 1)
  "$python" - "$out/guide/$1-full.png" "$out/guide/$1.png" "$3" "$geometry" <<'CROP'
import subprocess, sys, re
full, target, window, geometry = sys.argv[1:]
x0, y0, x1, y1 = (float(v) for v in window.split(","))
w, h, left, top = (int(v) for v in re.match(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", geometry).groups())
frame, caption, prompt_bar = 4, 19, 26        # Wine's frame and caption, the prompt bar
area_top, area_w = top + frame + caption, w - 2 * frame
area_h = h - 2 * frame - caption - prompt_bar
scale = min((area_w - 40) / (x1 - x0), (area_h - 40) / (y1 - y0))
band = int((y1 - y0) * scale) + 40
middle = area_top + area_h // 2
first = max(area_top, middle - band // 2)
subprocess.run(["convert", full, "-crop", f"{area_w}x{band}+{left + frame}+{first}", "+repage", target],
               check=True)
CROP
  rm -f "$out/guide/$1-full.png"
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
section_shot section-before "$out/simcad-width" "$view_no1"
runs=0
while read -r _; do
  runs=$((runs + 1))
  { driver wait-enabled 1001 20000 press 1001 wait-log "$drawn" 30000 >>"$out/driver.txt" &&
      wait_runs "$runs"; } || fail "button ① did not finish run $runs"
done <"$out/regions-to-cut.txt"
section_shot section-lines "$out/simcad-width" "$view_no1"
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
handle_logs() { find "$WINEPREFIX/drive_c/users" -name earthwork_handles.txt 2>/dev/null || true; }
handle_logs | while read -r log; do rm -f "$log"; done
driver wait-enabled 1002 10000 press 1002 >>"$out/driver.txt" || fail "button ② could not be pressed"
for _ in $(seq 600); do
  [ "$(handle_logs | head -n 1 | xargs -r cat 2>/dev/null | grep -c '^[^#]')" -ge "$band_count" ] &&
    { section_shot leaders-drawn "$out/simcad" "$view_no1"; break; }
  sleep 0.1
done
[ -f "$out/guide/leaders-drawn.png" ] || echo "run: no picture of the leaders before Esc" >&2
driver wait-log "$labelled" 120000 >>"$out/driver.txt" || fail "the tool did not finish button ②"
section_shot section-leaders "$out/simcad" "$view_no1"
section_shot u-bands "$out/simcad" "$view_no5"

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
