#!/usr/bin/env bash
# Builds both trees and runs every test: native (ASan, UBSan) and Windows (Wine, Xvfb),
# then the extra checks scripts/test-extra-*.sh (the bounded fuzz run, the release package).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh

# The Wine prefixes (the unit tests' and the template of the end-to-end tests' slots) take
# a while to make the first time: make them while the trees build (each under its lock,
# which dev-env.sh and the slots' setup wait for).
mkdir -p build/windows/wine-slots
scripts/wine-prefix.sh build/windows/wineprefix </dev/null >/dev/null 2>&1 &
scripts/wine-prefix.sh build/windows/wine-slots/template </dev/null >/dev/null 2>&1 &

jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

mkdir -p build/logs
passed=0
failed=0
failures=()
# count NAME STATUS LOG: adds a ctest run's counts (or one check) to the totals, and the
# names of what failed to the list printed at the end.
count() {
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$3" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local bad total name
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    # ctest's list ("  12 - e2e_x (Failed)"), the extra checks' "FAILED: x" lines
    while read -r name; do
      failures+=("$1: $name")
    done < <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]\+[0-9]\+ - //p' "$3"
             sed -n 's/^FAILED: //p' "$3")
    if [ "$2" -ne 0 ] && [ "$bad" -eq 0 ]; then
      failed=$((failed + 1))
      failures+=("$1: exit code $2 (see build/logs/$1.log)")
    fi
  elif [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "$1 failed"
    failed=$((failed + 1))
    failures+=("$1 (see build/logs/$1.log)")
  fi
}

# run NAME COMMAND...: runs one check with its output shown and kept, then counts it.
run() {
  local name="$1"
  shift
  { "$@"; echo $? >"build/logs/$name.rc"; } 2>&1 | tee "build/logs/$name.log"
  count "$name" "$(cat "build/logs/$name.rc")" "build/logs/$name.log"
}

set +e
run native ctest --preset native -j "$jobs"

extras=()
for extra in scripts/test-extra-*.sh; do
  [ -x "$extra" ] && extras+=("$extra")
done
# With cores to spare the extra checks (the fuzz run on one core, the package's builds)
# run while the Windows tree's tests do; their output is shown once they end.
beside=()
if [ "$jobs" -ge 4 ]; then
  for extra in "${extras[@]}"; do
    name=$(basename "$extra" .sh)
    { "$extra" >"build/logs/$name.log" 2>&1; echo $? >"build/logs/$name.rc"; } </dev/null &
    beside+=("$!:$extra")
  done
fi

source scripts/dev-env.sh build/windows
# The end-to-end tests take a Wine slot each (the slots file the preset passes to ctest).
run windows ctest --preset windows -j "$jobs"

for extra in "${extras[@]}"; do
  name=$(basename "$extra" .sh)
  echo "== $extra"
  if [ ${#beside[@]} -gt 0 ]; then
    for entry in "${beside[@]}"; do
      [ "${entry#*:}" = "$extra" ] && wait "${entry%%:*}"
    done
    cat "build/logs/$name.log"
    count "$name" "$(cat "build/logs/$name.rc" 2>/dev/null || echo 1)" "build/logs/$name.log"
  else
    run "$name" "$extra"
  fi
done

echo
if [ ${#failures[@]} -gt 0 ]; then
  echo "failed (end-to-end outputs in build/windows/e2e-work/NAME/, logs in build/logs/):"
  printf '  %s\n' "${failures[@]}"
fi
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
