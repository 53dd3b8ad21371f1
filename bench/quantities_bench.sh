#!/usr/bin/env bash
# Button ③ on 200 sections of three bands each against the stand-in, under Wine: prints
# the time from the press to the closing prompt ("time: ③ S s") and checks the sheet.
# Not a test (no time limit is checked); run it on a built Windows tree:
#   bash bench/quantities_bench.sh [BUILD_DIR]      (default build/windows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/windows}" && pwd)"
# Wine slot 0 of the build (made by the test wine_slots_setup, or here when missing).
/usr/bin/python3 "$root/tests/e2e/wine_slots.py" setup --build "$build" >/dev/null
/usr/bin/python3 "$root/tests/e2e/scenario_runner.py" --build "$build" --slot 0 --work "$build/bench-work" \
  "$root/bench/quantities_200_sections.json"
