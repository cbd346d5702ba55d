#!/usr/bin/env bash
# Shows the plugin at work: installs what is missing, builds the Linux lane, starts the testbed with
# mox.dll in a Portal 2 game tree and runs a showcase session, printing the console transcript.
# Options: --windows (the Windows mox.dll and testbed under wine), --interactive (type console lines
# yourself), --game KEY, or a script file of your own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lane=linux
args=()
for arg in "$@"; do
  if [ "$arg" = --windows ]; then
    lane=windows
    continue
  fi
  # The testbed runs in the build folder: a script file named relative to here is passed with its full path.
  if [ -f "$arg" ]; then
    arg=$(realpath "$arg")
  fi
  args+=("$arg")
done
[ ${#args[@]} -gt 0 ] || args=("$root/scripts/showcase.txt")
bash "$root/scripts/setup.sh" >/dev/null
if [ "$lane" = windows ]; then
  bash "$root/scripts/build-windows-deps.sh" >/dev/null
fi
"$root/scripts/build.sh" "$lane" >/dev/null
cd "$root/build/$lane"
if [ "$lane" = windows ]; then
  exec bash "$root/scripts/with-x86.sh" bash "$root/scripts/with-wine.sh" wine ./testbed.exe "${args[@]}"
fi
exec bash "$root/scripts/with-x86.sh" ./testbed "${args[@]}"
