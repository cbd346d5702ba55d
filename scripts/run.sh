#!/usr/bin/env bash
# Shows the plugin at work: installs what is missing, builds the Linux lane, starts the testbed with
# mox.dll in a Portal 2 game tree and runs a showcase session, printing the console transcript.
# Options: --interactive (type console lines yourself), --game KEY, or a script file of your own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" >/dev/null
"$root/scripts/build.sh" linux >/dev/null
cd "$root/build/linux"
if [ $# -gt 0 ]; then
  exec ./testbed "$@"
fi
exec ./testbed "$root/scripts/showcase.txt"
