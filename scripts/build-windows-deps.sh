#!/usr/bin/env bash
# Cross-builds the plugin's libraries for the Windows lane (i686-w64-mingw32,
# posix threads) as static libraries, from Debian's own source packages with
# Debian's patches applied, into ${MOX_CACHE:-/var/cache/mox}/win32-prefix.
#
# The prefix lives outside the repository so that every clone on the machine
# (a developer's work tree, CI's fresh clone) finds it again. Each library has
# a stamp that records the Debian version, the build recipe and the stamps of
# the libraries it depends on; a library is rebuilt only when one of those
# changed, so a second run costs seconds. Logs go to ${MOX_CACHE}/logs.
set -euo pipefail

cache=${MOX_CACHE:-/var/cache/mox}
prefix=$cache/win32-prefix
sources=$cache/sources
work=$cache/build-win32
logs=$cache/logs
stamps=$prefix/.stamps
host=i686-w64-mingw32
jobs=$(nproc)

# Order matters: a library comes after everything it links.
libraries=(lodepng zydis curl sfml ogg vorbis opus x264 x265 vpx ffmpeg)
declare -A source_package=(
  [lodepng]=lodepng [zydis]=zydis [curl]=curl [sfml]=libsfml [ogg]=libogg
  [vorbis]=libvorbis [opus]=opus [x264]=x264 [x265]=x265 [vpx]=libvpx
  [ffmpeg]=ffmpeg
)
declare -A depends_on=(
  [vorbis]="ogg" [ffmpeg]="ogg vorbis opus x264 x265 vpx"
)

build_tools=(
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  nasm autoconf automake libtool make cmake ninja-build pkg-config dpkg-dev
  xz-utils perl
)

say() { printf 'build-windows-deps: %s\n' "$*"; }
fail() {
  say "$*" >&2
  exit 1
}

need_root() {
  [ "$(id -u)" -eq 0 ] || fail "$1 needs root; run this script as root once"
}

install_build_tools() {
  local missing=() p installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${build_tools[@]}" 2>/dev/null | awk '/install ok installed/ { print $1 }')
  for p in "${build_tools[@]}"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  need_root "installing ${missing[*]}"
  say "installing ${missing[*]}"
  apt-get update -qq >"$logs/apt.log" 2>&1 || fail "apt-get update failed, see $logs/apt.log"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}" \
    >>"$logs/apt.log" 2>&1 || fail "installing build tools failed, see $logs/apt.log"
}

# The .dsc file names that apt would download now, one per source package,
# e.g. ffmpeg_5.1.9-0+deb12u1.dsc; one apt call for all of them is quick.
list_dsc_names() {
  apt-get source --print-uris -qq "${source_package[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2 }'
}

# Debian 12 ships only binary package lines. The deb-src entries mirror the
# machine's own deb entries (same mirror, suites and keys), so the sources
# match the binaries the rest of the project installs.
enable_source_packages() {
  need_root "adding deb-src entries to apt"
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$deb822" >/etc/apt/sources.list.d/mox-deb-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/mox-deb-src.list
  else
    fail "no Debian apt sources found to derive deb-src entries from"
  fi
  say "enabled deb-src entries; updating apt lists"
  apt-get update -qq >"$logs/apt.log" 2>&1 || fail "apt-get update failed, see $logs/apt.log"
}

resolve_versions() {
  local names lib
  names=$(list_dsc_names) || true
  if [ -z "$names" ]; then
    enable_source_packages
    names=$(list_dsc_names) || fail "apt still offers no source packages"
  fi
  declare -gA dsc
  for lib in "${libraries[@]}"; do
    dsc[$lib]=$(grep -m1 "^${source_package[$lib]}_" <<<"$names") ||
      fail "apt knows no source package ${source_package[$lib]}"
  done
}

version_of() {
  local name=${dsc[$1]#*_}
  printf '%s' "${name%.dsc}"
}

download_sources() {
  local wanted=() lib
  for lib in "${libraries[@]}"; do
    [ -f "$sources/${dsc[$lib]}" ] || wanted+=("${source_package[$lib]}")
  done
  # Zydis needs only Zycore's headers and its CMake helper functions. Debian's
  # zycore-c source package is not always downloadable, so they come from the
  # binary development package, which carries exactly those files.
  compgen -G "$sources/libzycore-dev_*.deb" >/dev/null || wanted+=(zycore)
  [ ${#wanted[@]} -eq 0 ] && return
  local packages=() p
  for p in "${wanted[@]}"; do [ "$p" != zycore ] && packages+=("$p"); done
  (
    cd "$sources"
    if [ ${#packages[@]} -gt 0 ]; then
      apt-get source --download-only -qq "${packages[@]}"
    fi
    if [[ " ${wanted[*]} " == *" zycore "* ]]; then
      apt-get download -qq libzycore-dev
    fi
  ) >"$logs/download.log" 2>&1 || fail "downloading sources failed, see $logs/download.log"
}

# The licence notice of each library is Debian's copyright file of its source
# package; it goes into the prefix with the name of that package, for the
# release archive (scripts/pack-release.sh). Each is read again only when the
# package changed.
install_notices() {
  local lib dir debian
  for lib in "${libraries[@]}"; do
    dir=$prefix/share/licences/$lib
    [ "$(cat "$dir/source" 2>/dev/null)" = "${dsc[$lib]}" ] && continue
    debian=$(compgen -G "$sources/${dsc[$lib]%.dsc}.debian.tar.*") ||
      fail "${dsc[$lib]} has no Debian packaging tarball to take its copyright file from"
    mkdir -p "$dir"
    tar -xOf "$debian" debian/copyright >"$dir/copyright" ||
      fail "$debian holds no debian/copyright"
    printf '%s\n' "${dsc[$lib]}" >"$dir/source"
  done
}

unpack() {
  local lib=$1
  rm -rf "${work:?}/$lib" "${work:?}/$lib-stage"
  dpkg-source --no-copy -x "$sources/${dsc[$lib]}" "$work/$lib"
}

write_cmake_toolchain() {
  cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Every build installs into its own staging folder; install_stage then moves
# the files into the prefix and remembers them, so that a rebuild first
# removes what the previous version of that library installed.
cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/mox-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  cmake --build "$src/mox-build" -j "$jobs"
  DESTDIR="$stage" cmake --install "$src/mox-build"
}

autotools_build() {
  ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared "$@"
  make -j "$jobs"
  make install DESTDIR="$stage"
}

build_lodepng() {
  $CXX -O2 -c lodepng.cpp -o lodepng.o
  $AR rcs liblodepng.a lodepng.o
  install -D -m644 lodepng.h "$stage$prefix/include/lodepng.h"
  install -D -m644 liblodepng.a "$stage$prefix/lib/liblodepng.a"
}

build_zydis() {
  local zycore=$PWD/mox-zycore
  mkdir -p "$zycore"
  dpkg-deb -x "$(compgen -G "$sources/libzycore-dev_*.deb" | head -n1)" "$zycore"
  # With the system Zycore and its package lookup switched off, Zydis names a
  # plain "Zycore" link dependency, which a static archive never resolves;
  # Zycore's CMake helper functions are loaded ahead of Zydis's project.
  cmake_build . \
    -DCMAKE_PROJECT_INCLUDE="$(find "$zycore" -name zyan-functions.cmake | head -n1)" \
    -DCMAKE_C_FLAGS="-O2 -I$zycore/usr/include" \
    -DZYAN_SYSTEM_ZYCORE=ON -DCMAKE_DISABLE_FIND_PACKAGE_Zycore=ON \
    -DZYDIS_BUILD_SHARED_LIB=OFF -DZYDIS_BUILD_TOOLS=OFF -DZYDIS_BUILD_EXAMPLES=OFF \
    -DZYDIS_BUILD_MAN=OFF -DZYDIS_BUILD_DOXYGEN=OFF
  cp -r "$zycore/usr/include/Zycore" "$stage$prefix/include/"
}

build_curl() {
  cmake_build . \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_TESTS=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  # curl's CMake leaves the static define out of libcurl.pc.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DCURL_STATICLIB/' "$stage$prefix/lib/pkgconfig/libcurl.pc"
}

build_sfml() {
  # Debian's dfsg tarball drops SFML's bundled libraries; System and Network
  # need none of them.
  cmake_build . \
    -DSFML_BUILD_WINDOW=OFF -DSFML_BUILD_GRAPHICS=OFF -DSFML_BUILD_AUDIO=OFF \
    -DSFML_BUILD_NETWORK=ON -DSFML_BUILD_EXAMPLES=OFF -DSFML_BUILD_DOC=OFF \
    -DSFML_USE_SYSTEM_DEPS=TRUE -DSFML_INSTALL_PKGCONFIG_FILES=OFF
}

build_ogg() {
  autotools_build
}

build_vorbis() {
  # A Debian patch changes a Makefile.am, so the build files are regenerated.
  autoreconf -fi -I m4
  autotools_build --disable-docs --disable-examples --disable-oggtest
}

build_opus() {
  # Opus defaults to _FORTIFY_SOURCE, which on mingw needs libssp; FFmpeg's
  # configure then fails to link against it.
  CFLAGS="-O2 -D_FORTIFY_SOURCE=0" autotools_build \
    --disable-doc --disable-extra-programs --disable-stack-protector
}

build_x264() {
  ./configure --host=$host --cross-prefix=$host- --prefix="$prefix" \
    --enable-static --disable-cli --bit-depth=8 --disable-opencl \
    --disable-avs --disable-swscale --disable-lavf --disable-ffms --disable-gpac --disable-lsmash
  make -j "$jobs"
  make install-lib-static DESTDIR="$stage"
}

build_x265() {
  cmake_build source \
    -DENABLE_SHARED=OFF -DENABLE_CLI=OFF -DENABLE_ASSEMBLY=ON -DENABLE_LIBNUMA=OFF \
    -DENABLE_PIC=OFF
  # x265 names the host's shared libgcc for its C++ runtime; a static
  # consumer needs libstdc++ instead.
  sed -i 's/-lgcc_s/-lstdc++/g; s/-lgcc\b//g' "$stage$prefix/lib/pkgconfig/x265.pc"
}

build_vpx() {
  # libvpx's configure links its probes with LD, which otherwise is the
  # build machine's compiler.
  LD=$CC CROSS=$host- ./configure --target=x86-win32-gcc --as=nasm --prefix="$prefix" \
    --enable-static --disable-shared --disable-examples --disable-tools --disable-docs \
    --disable-unit-tests --disable-decode-perf-tests --disable-encode-perf-tests \
    --disable-vp8-decoder --disable-vp9-decoder --enable-vp8-encoder --enable-vp9-encoder
  LD=$CC make -j "$jobs"
  LD=$CC make install DESTDIR="$stage"
}

build_ffmpeg() {
  # x264 and x265 are GPL: the build is GPL, and so is every program that
  # links it. --disable-autodetect also drops threading, which w32threads
  # brings back; zlib stays off even where a mingw zlib is installed.
  ./configure --prefix="$prefix" --target-os=mingw32 --arch=x86 --cpu=i686 \
    --enable-cross-compile --cross-prefix=$host- --cc="$CC" --cxx="$CXX" \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --enable-static --disable-shared --enable-gpl \
    --disable-autodetect --enable-w32threads --disable-zlib --disable-bzlib --disable-lzma \
    --disable-iconv --disable-everything --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-avfilter --disable-postproc --enable-swscale --enable-swresample \
    --enable-libx264 --enable-libx265 --enable-libvorbis --enable-libopus --enable-libvpx \
    --enable-encoder=libx264,libx265,libvpx_vp8,libvpx_vp9,dnxhd,aac,ac3,libvorbis,libopus,flac \
    --enable-muxer=mp4,mov,matroska,webm,avi,image2 --enable-protocol=file
  make -j "$jobs"
  make install DESTDIR="$stage"
}

install_stage() {
  local lib=$1 manifest=$stamps/$1.files f
  if [ -f "$manifest" ]; then
    while IFS= read -r f; do rm -f "$prefix/$f"; done <"$manifest"
  fi
  mkdir -p "$prefix"
  (cd "$stage$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$manifest.new"
  cp -a "$stage$prefix/." "$prefix/"
  mv "$manifest.new" "$manifest"
}

recipe_key() {
  local lib=$1 dep
  {
    printf '%s\n' "${dsc[$lib]}"
    declare -f "build_$lib" cmake_build autotools_build
    cat "$work/toolchain.cmake"
    printf '%s\n' "$toolchain_versions"
    for dep in ${depends_on[$lib]:-}; do cat "$stamps/$dep"; done
  } | sha256sum | cut -d' ' -f1
}

build_library() {
  local lib=$1 key started=$SECONDS
  key=$(recipe_key "$lib")
  if [ "$(cat "$stamps/$lib" 2>/dev/null)" = "$key" ]; then
    say "$(printf '%-8s %-34s up to date' "$lib" "$(version_of "$lib")")"
    return
  fi
  rm -f "$stamps/$lib"
  stage=$work/$lib-stage
  # Started in the background and waited for, because errexit is off inside
  # a command tested by if or ||, and a failed step must end the build.
  (
    unpack "$lib"
    cd "$work/$lib"
    "build_$lib"
  ) >"$logs/$lib.log" 2>&1 &
  if ! wait $!; then
    tail -n 25 "$logs/$lib.log" >&2
    fail "$lib failed; the whole log is $logs/$lib.log"
  fi
  install_stage "$lib"
  printf '%s\n' "$key" >"$stamps/$lib"
  rm -rf "${work:?}/$lib" "${work:?}/$lib-stage"
  say "$(printf '%-8s %-34s built in %d s' "$lib" "$(version_of "$lib")" $((SECONDS - started)))"
}

main() {
  local started=$SECONDS lib
  mkdir -p "$sources" "$work" "$logs" "$stamps"
  exec 9>"$cache/.build-windows-deps.lock"
  flock 9 || fail "cannot lock $cache"

  install_build_tools
  resolve_versions
  download_sources
  install_notices
  write_cmake_toolchain
  toolchain_versions=$($host-gcc-posix --version | head -n1; $host-g++-posix --version | head -n1; nasm -v; cmake --version | head -n1)

  export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
  export NM=$host-nm STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
  export CFLAGS=-O2 CXXFLAGS=-O2
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
  unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR LDFLAGS CPPFLAGS
  for lib in "${libraries[@]}"; do build_library "$lib"; done
  say "prefix $prefix ready in $((SECONDS - started)) s"
}

main "$@"
