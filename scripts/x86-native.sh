#!/usr/bin/env bash
# Succeeds when the kernel itself runs 32-bit x86 programs: the probe runs in a namespace whose
# binfmt_misc is empty, so that an emulator registered on the machine cannot answer for the kernel.
set -euo pipefail
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main(void){return 0;}\n' > "$probe/p.c"
gcc -m32 "$probe/p.c" -o "$probe/p"
unshare --user --map-root-user --mount bash -c \
  'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && "$0"' "$probe/p" 2>/dev/null
