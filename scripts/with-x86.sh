#!/usr/bin/env bash
# Runs a command where 32-bit x86 programs run: natively where the kernel runs them, else in a private
# user and mount namespace whose own binfmt_misc hands them to the qemu-user that setup.sh keeps in the
# project's cache (Debian 12's qemu 7.2 can start neither wine nor an address-sanitized program).
# The machine's own binfmt_misc registrations stay as they are. MOX_EMULATE=1 forces the emulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${MOX_CACHE:-/var/cache/mox}
qemu=$cache/qemu/qemu-i386

if [ "${MOX_X86_READY:-}" = 1 ]; then
  exec "$@"
fi
export MOX_X86_READY=1

if [ "${MOX_EMULATE:-0}" != 1 ] && bash "$root/scripts/x86-native.sh"; then
  export MOX_EMULATED=0
  exec "$@"
fi
if [ ! -x "$qemu" ]; then
  echo "with-x86: $qemu is missing: run scripts/setup.sh" >&2
  exit 1
fi
export MOX_EMULATED=1
# the address sanitizer's leak checker hangs under the emulator
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
exec unshare --user --map-root-user --mount bash -c '
  set -e
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$0:F" \
    > /proc/sys/fs/binfmt_misc/register
  exec "$@"' "$qemu" "$@"
