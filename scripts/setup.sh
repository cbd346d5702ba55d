#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Running it again is quick: only what is missing gets installed.
set -euo pipefail

packages=(
  build-essential g++-multilib cmake ninja-build ccache pkg-config python3 file openssl
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 wine64
  libgtest-dev:i386 libgmock-dev:i386 googletest libbenchmark-dev:i386
  clang-14 libclang-rt-14-dev
  libzydis-dev:i386 nlohmann-json3-dev
  libavformat-dev:i386 libavcodec-dev:i386 libavutil-dev:i386 libswscale-dev:i386 libswresample-dev:i386
  libcurl4-openssl-dev:i386 libsfml-dev:i386 liblodepng-dev:i386
  nasm autoconf automake libtool make dpkg-dev xz-utils perl
  clang-format
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"

# 32-bit x86 programs: where the kernel cannot run them itself, scripts/with-x86.sh runs them through
# qemu-user. Debian 12's qemu 7.2 starts neither wine nor an address-sanitized program; the next
# release's static qemu-user does both. Its one binary is taken from that package into the cache,
# through an apt configuration of its own, so that the machine's sources and packages stay as they are.
cache=${MOX_CACHE:-/var/cache/mox}
qemu=$cache/qemu/qemu-i386
if [ ! -x "$qemu" ] && { [ "${MOX_EMULATE:-0}" = 1 ] || ! bash "$(dirname "$0")/x86-native.sh"; }; then
  apt_dir=$cache/qemu/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir"/{lists/partial,archives/partial,sources.list.d,preferences.d,download}
  echo 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main' \
    > "$apt_dir/sources.list"
  apt_options=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
    -o Dir::Etc::preferencesparts="$apt_dir/preferences.d" -o Dir::State::lists="$apt_dir/lists"
    -o Dir::Cache::archives="$apt_dir/archives" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Architectures::=amd64 -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir/download" && apt-get "${apt_options[@]}" download -qq qemu-user)
  dpkg-deb -x "$apt_dir"/download/qemu-user_*.deb "$apt_dir/unpacked"
  cp "$apt_dir/unpacked/usr/bin/qemu-i386" "$qemu.new"
  mv "$qemu.new" "$qemu"
  rm -rf "$apt_dir"
  echo "setup: $("$qemu" --version | head -1) in $qemu"
fi

