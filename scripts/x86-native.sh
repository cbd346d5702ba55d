#!/usr/bin/env bash
# Succeeds when the kernel itself runs 32-bit x86 programs. The probe runs in a namespace whose
# binfmt_misc is empty, so that an emulator registered on the machine cannot answer for the kernel.
# Kernels before 6.7 have no binfmt_misc of a namespace's own: there the probe runs directly, and
# only when no handler of 32-bit x86 programs is registered on the machine.
set -euo pipefail
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main(void){return 0;}\n' > "$probe/p.c"
gcc -m32 "$probe/p.c" -o "$probe/p"
rc=0
unshare --user --map-root-user --mount bash -c \
  'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 125; "$0"' "$probe/p" 2>/dev/null || rc=$?
if [ "$rc" != 125 ]; then
  exit "$rc"
fi
i386_magic=7f454c4601010100000000000000000002000300
for handler in /proc/sys/fs/binfmt_misc/*; do
  if [ -f "$handler" ] && grep -q "^magic $i386_magic" "$handler" 2>/dev/null; then
    exit 1
  fi
done
"$probe/p"
