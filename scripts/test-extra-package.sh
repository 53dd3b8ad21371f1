#!/usr/bin/env bash
# The release package, from the Windows tree that the tests have just run:
#   package       cpack --preset windows writes build/windows/brevolt-<version>-win64.zip
#   listing       it holds exactly brevolt.exe, guide-ja.html, cross-sections.dxf and
#                 third-party-notices.txt, at its top
#   same build    its brevolt.exe is the tested build/windows/app/brevolt.exe, stripped
#                 with the MinGW strip, its guide is the rendered one, and the drawing
#                 and the notices are the ones in the sources
#   drawing       ezdxf opens the packaged drawing and its audit finds no error
#   notices       the notices hold a section for each library the linker's map of
#                 brevolt.exe shows linked in, and none for another
#   static        brevolt.exe imports nothing but Windows' own DLLs
#   reproducible  the same sources copied to another folder and built there give the
#                 same brevolt.exe and the same archive, byte for byte
# Each check counts on its own: the last line has the form of ctest's summary.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build=build/windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package_name="brevolt-$version-win64.zip"
zip="$build/$package_name"
# The time of the last commit, which cpack gives the archive's entries and strip
# the PE header of the packaged brevolt.exe (unless one is set already).
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
work=build/package-check
rm -rf "$work"
mkdir -p "$work"

passed=0
failed=0
# check NAME COMMAND...: runs one check and counts it.
check() {
  local name="$1"
  shift
  echo "== $name"
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

make_package() {
  cmake --build "$build" --target guide >/dev/null && rm -f "$zip" &&
    cpack --preset windows >"$work/cpack.log" 2>&1 && [ -f "$zip" ] ||
    { cat "$work/cpack.log"; return 1; }
}

listing() {
  python3 - "$zip" <<'PY'
import sys, zipfile
names = sorted(zipfile.ZipFile(sys.argv[1]).namelist())
print("archive:", names)
sys.exit(0 if names == ["brevolt.exe", "cross-sections.dxf", "guide-ja.html",
                        "third-party-notices.txt"] else 1)
PY
}

same_build() {
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$work/unpacked" || return 1
  cp "$build/app/brevolt.exe" "$work/tested-stripped.exe" &&
    SOURCE_DATE_EPOCH="$epoch" x86_64-w64-mingw32-strip "$work/tested-stripped.exe" || return 1
  cmp "$work/unpacked/brevolt.exe" "$work/tested-stripped.exe" &&
    cmp "$work/unpacked/guide-ja.html" "$build/docs/guide-ja.html" &&
    cmp "$work/unpacked/cross-sections.dxf" samples/cross-sections.dxf &&
    cmp "$work/unpacked/third-party-notices.txt" docs/third-party-notices.txt
}

drawing() {
  /usr/bin/python3 - "$work/unpacked/cross-sections.dxf" <<'PY'
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
audit = doc.audit()
msp = doc.modelspace()
print("drawing:", len(msp), "entities,", len(msp.query("TEXT")), "texts,",
      len(audit.errors), "audit errors")
for error in audit.errors:
    print("  ", error.message)
sys.exit(1 if audit.has_errors or len(msp) == 0 else 0)
PY
}

notices() {
  python3 scripts/linked-notices.py "$build/app/brevolt.map" "$work/unpacked/third-party-notices.txt"
}

static_exe() {
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/unpacked/brevolt.exe" |
         sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "imports:" $dlls
  [ -n "$dlls" ] || return 1
  # Windows' own: the system's DLLs and the C runtime that comes with every Windows.
  ! grep -qvE '^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$' <<<"$dlls"
}

reproducible() {
  local copy="$work/elsewhere/brevolt"
  mkdir -p "$copy"
  # The sources as they are checked out (the tracked files, and new ones not ignored).
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$copy" || return 1
  ( cd "$copy" && cmake --preset windows >/dev/null &&
      cmake --build --preset windows --target brevolt guide -j "$(nproc)" >/dev/null &&
      SOURCE_DATE_EPOCH="$epoch" cpack --preset windows >/dev/null ) || return 1
  local first second
  first=$(sha256sum <"$zip" | cut -d' ' -f1)
  second=$(sha256sum <"$copy/$build/$package_name" | cut -d' ' -f1)
  echo "sha256 $package_name: $first (here), $second (built in $copy)"
  cmp "$build/app/brevolt.exe" "$copy/$build/app/brevolt.exe" && [ "$first" = "$second" ]
}

check package make_package
check listing listing
check "same build" same_build
check drawing drawing
check notices notices
check static static_exe
check reproducible reproducible
[ -f "$zip" ] && echo "package: $zip  sha256 $(sha256sum <"$zip" | cut -d' ' -f1)"

total=$((passed + failed))
echo "package: $((total ? 100 * passed / total : 0))% tests passed, $failed tests failed out of $total"
[ "$failed" -eq 0 ]
