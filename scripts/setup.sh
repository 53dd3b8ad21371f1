#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Quick on a machine that has them all. Runs as root (or through sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 fonts-wine xvfb x11-utils imagemagick fonts-ipafont-gothic
  clang libclang-rt-14-dev python3 python3-ezdxf
  git python3-markdown strip-nondeterminism chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
