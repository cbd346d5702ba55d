#!/usr/bin/env bash
# Runs a command with the project's 32-bit wine prefix ready and a persistent wine server running.
# The server is wine's native 64-bit one: under qemu-user only it can read and write the memory of
# the programs (their own ReadProcessMemory, WriteProcessMemory, K32GetModuleInformation), as
# ptrace does not work on emulated processes. The prefix itself must be made by the 32-bit server.
set -euo pipefail
cache=${MOX_CACHE:-/var/cache/mox}
export WINEPREFIX=${WINEPREFIX:-$cache/wine} WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
# wine's debugger would hang each crashing test or cost it a minute
export WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
server32=/usr/lib/wine/wineserver32
server64=/usr/lib/wine/wineserver64

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINESERVER=$server32 wine wineboot.exe -i >/dev/null 2>&1
  WINESERVER=$server32 "$server32" -w
fi
"$server64" -k 2>/dev/null || true
"$server64" -w 2>/dev/null || true
"$server64" -p
trap '"$server64" -k 2>/dev/null || true' EXIT
export WINESERVER=$server64
# The first wine program starts wine's services, which keep its standard output and error open for
# as long as the server runs: a test runner reading them would wait for ever. Started here, they
# hold nothing of the command's.
wine wineboot.exe </dev/null >/dev/null 2>&1
"$@"
