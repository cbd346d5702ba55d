#!/usr/bin/env bash
# Makes the release archive of the Windows mox.dll: installs what is missing, builds the plugin alone
# (neither the tests nor the Linux lanes) and packs build/release/mox-<version>-windows.zip with
# mox.dll, its SHA-256, the README, docs/ and the licence notices (scripts/pack-release.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export MOX_CACHE=${MOX_CACHE:-/var/cache/mox}
source scripts/step.sh

step "set-up" bash scripts/setup.sh
step "windows lane: libraries" bash scripts/build-windows-deps.sh
step "windows lane: mox.dll" bash scripts/build.sh windows mox
step "release archive" bash scripts/pack-release.sh build/windows build/release
