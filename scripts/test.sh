#!/usr/bin/env bash
# Passes the tests: installs what is missing, builds every lane and runs the whole suite on each.
# 32-bit programs run natively where the kernel runs them, else through qemu-user; the Windows lane
# runs under wine (with-wine.sh) and, where emulated, the newer qemu (with-x86.sh). MOX_JOBS sets the
# parallel jobs (default: the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export MOX_CACHE=${MOX_CACHE:-/var/cache/mox}
jobs=${MOX_JOBS:-$(nproc)}

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  "$@"
  echo "<== $name: $((SECONDS - start)) s"
}

# lane_tests LANE [WRAPPER...]: the lane's ctest run, inside the given wrappers
lane_tests() {
  local lane=$1
  shift
  "$@" ctest --test-dir "build/$lane" --output-on-failure -j "$jobs"
}

step "set-up" bash scripts/setup.sh
# The Linux lanes run natively or through the machine's qemu. Under qemu 10 the crash reports'
# stack walks stop at the signal frame and a handler installed earlier no longer gets the crash, so
# those lanes stay on the machine's qemu; under that one the address sanitizer cannot start, and
# the sanitizer lane runs the undefined-behaviour sanitizer alone where the kernel needs an emulator.
if ! bash scripts/x86-native.sh; then
  echo "sanitizer lane: 32-bit programs are emulated here; undefined behaviour sanitizer only"
  export MOX_SANITIZERS=undefined
fi
step "linux lane: build" scripts/build.sh linux
step "linux lane: tests" lane_tests linux
step "sanitizer lane: build" scripts/build.sh linux-asan
step "sanitizer lane: tests" lane_tests linux-asan
step "fuzz targets: build" scripts/build.sh fuzz
step "fuzz targets: short runs" bash scripts/fuzz.sh 2000
step "windows lane: libraries" bash scripts/build-windows-deps.sh
step "windows lane: build" scripts/build.sh windows
step "windows lane: tests" lane_tests windows bash scripts/with-x86.sh bash scripts/with-wine.sh
echo "all lanes passed"
