#!/usr/bin/env bash
# Passes the tests: installs what is missing, builds every lane and runs the whole suite on each.
# 32-bit programs run natively where the kernel runs them, else through qemu-user (with-x86.sh); the
# Windows lane runs under wine (with-wine.sh). MOX_JOBS sets the parallel jobs (default: the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export MOX_CACHE=${MOX_CACHE:-/var/cache/mox}
jobs=${MOX_JOBS:-$(nproc)}

source scripts/step.sh

# lane_tests LANE [WRAPPER...]: the lane's ctest run, inside the given wrappers
lane_tests() {
  local lane=$1
  shift
  "$@" ctest --test-dir "build/$lane" --output-on-failure -j "$jobs"
}

step "set-up" bash scripts/setup.sh
step "linux lane: build" scripts/build.sh linux
step "linux lane: tests" lane_tests linux bash scripts/with-x86.sh
step "sanitizer lane: build" scripts/build.sh linux-asan
step "sanitizer lane: tests" lane_tests linux-asan bash scripts/with-x86.sh
step "fuzz targets: build" scripts/build.sh fuzz
step "fuzz targets: short runs" bash scripts/with-x86.sh bash scripts/fuzz.sh 2000
step "windows lane: libraries" bash scripts/build-windows-deps.sh
step "windows lane: build" scripts/build.sh windows
step "windows lane: tests" lane_tests windows bash scripts/with-x86.sh bash scripts/with-wine.sh
echo "all lanes passed"
