#!/usr/bin/env bash
# Shows the plugin at work: installs what is missing, builds the Linux lane, starts the testbed with
# mox.dll in a Portal 2 game tree and runs a showcase session, printing the console transcript.
# Options: --interactive (type console lines yourself), --game KEY, or a script file of your own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" >/dev/null
"$root/scripts/build.sh" linux >/dev/null
# The testbed runs in the build folder: a script file named relative to here is passed with its full path.
args=()
for arg in "$@"; do
  if [ -f "$arg" ]; then
    arg=$(realpath "$arg")
  fi
  args+=("$arg")
done
cd "$root/build/linux"
if [ ${#args[@]} -gt 0 ]; then
  exec ./testbed "${args[@]}"
fi
exec ./testbed "$root/scripts/showcase.txt"
