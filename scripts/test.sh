#!/usr/bin/env bash
# Builds both trees and runs every test: native (ASan, UBSan) and Windows (Wine, Xvfb),
# then the extra checks scripts/test-extra-*.sh (the bounded fuzz run, the release package).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh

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
# count NAME STATUS LOG: adds a ctest run's counts (or one check) to the totals.
count() {
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$3" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$2" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
  elif [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "$1 failed"
    failed=$((failed + 1))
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

source scripts/dev-env.sh build/windows
run windows ctest --preset windows -j "$((jobs < 8 ? jobs : 8))"

for extra in scripts/test-extra-*.sh; do
  [ -x "$extra" ] || continue
  echo "== $extra"
  run "$(basename "$extra" .sh)" "$extra"
done

echo
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
