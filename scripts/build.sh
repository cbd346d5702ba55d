#!/usr/bin/env bash
# Configures and builds one lane: linux, linux-asan or windows (and fuzz, with clang). Targets named
# after the lane are built alone (e.g. `build.sh windows mox`: the plugin without the tests).
set -euo pipefail
lane=${1:?lane}
shift
targets=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${MOX_CACHE:-/var/cache/mox}
export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache}
mkdir -p "$CCACHE_DIR"
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
case "$lane" in
  linux) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake") ;;
  linux-asan) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DMOX_SANITIZE=ON -DMOX_SANITIZERS="${MOX_SANITIZERS:-address,undefined}" -DCMAKE_BUILD_TYPE=Debug -DMOX_TESTS_PER_SUITE=ON) ;;
  windows) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DMOX_TESTS_PER_SUITE=ON) ;;
  fuzz) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMOX_FUZZ=ON) ;;
  *) echo "unknown lane $lane" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$lane" "${args[@]}" >/dev/null
cmake --build "$root/build/$lane" -j "${MOX_JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
