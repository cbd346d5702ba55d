#!/usr/bin/env bash
# Packs the release archive of a built Windows lane:
#   pack-release.sh BUILD_FOLDER OUTPUT_FOLDER
# writes OUTPUT_FOLDER/mox-<version>-windows.zip, one folder holding mox.dll, its SHA-256
# (mox.dll.sha256, as sha256sum -c reads it), README.md, docs/, the plugin's licence (COPYING) and
# licences/: the notice of every library linked into mox.dll, with an index naming each library's
# source package. The libraries are those the linker's map of mox.dll (mox.map) took code from,
# plus the header-only ones below; a file of the map without a known notice fails the packing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Compiled in from their headers alone, so no map names them: Debian packages.
header_only_packages=(nlohmann-json3-dev)

say() { printf 'pack-release: %s\n' "$*"; }
fail() {
  say "$*" >&2
  exit 1
}

build=$(realpath "${1:?build folder}")
mkdir -p "${2:?output folder}"
out=$(realpath "$2")
dll=$build/mox.dll
map=$build/mox.map
[ -f "$dll" ] && [ -f "$map" ] || fail "$build holds no mox.dll with its mox.map: build the windows lane first"
prefix=$(sed -n 's/^MOX_WINDOWS_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -d "$prefix" ] || fail "$build/CMakeCache.txt names no prefix of cross-built libraries"
version=$(sed -n 's/.*static constexpr const char\* version = "\(.*\)";/\1/p' "$root/src/MOX.hpp")
[ -n "$version" ] || fail "no version in src/MOX.hpp"

name=mox-$version-windows
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/licences"

# The files the link took code from: the archives members were taken out of, and the object files
# it loaded by absolute path from outside the build (the C runtime's start-up files).
linked_files() {
  awk -v build="$build/" '
    /^Archive member included/ { members = 1; next }
    /^(Allocating common symbols|Discarded input sections|Memory Configuration)/ { members = 0 }
    members && /^[^ ]/ { sub(/\(.*/, ""); print }
    /^LOAD \/.*\.o$/ && index($2, build) != 1 { print $2 }
  ' "$map"
}

declare -A notice_of source_of
# prefix_library FILE: records the library of the prefix that installed FILE, by its source package.
prefix_library() {
  local manifest notices source lib
  manifest=$(grep -lxF "${1#"$prefix"/}" "$prefix"/.stamps/*.files | head -n1) ||
    fail "no library of $prefix installed $1"
  notices=$prefix/share/licences/$(basename "$manifest" .files)
  source=$(cat "$notices/source")
  lib=${source%%_*}
  notice_of[$lib]=$notices/copyright
  source_of[$lib]=${source%.dsc}
}

# debian_package PACKAGE: records an installed Debian package's notice, by its source package.
debian_package() {
  local package=$1 lib
  lib=$(dpkg-query -W -f='${source:Package}' "$package") || fail "$package is not installed"
  notice_of[$lib]=/usr/share/doc/$package/copyright
  source_of[$lib]=$(dpkg-query -W -f='${source:Package}_${source:Version}' "$package")
}

files=$(linked_files | xargs -r realpath | sort -u) || fail "$map names files that are not there"
system_files=()
while IFS= read -r file; do
  if [[ $file == "$prefix"/* ]]; then
    prefix_library "$file"
  elif [ -n "$file" ]; then
    system_files+=("$file")
  fi
done <<<"$files"
# The rest came with Debian packages (the compiler's runtime, the C runtime): one query for all.
if [ ${#system_files[@]} -gt 0 ]; then
  packages=$(dpkg -S "${system_files[@]}") || fail "no Debian package holds some of ${system_files[*]}"
  for package in $(cut -d: -f1 <<<"$packages" | sort -u); do
    debian_package "$package"
  done
fi
for package in "${header_only_packages[@]}"; do
  debian_package "$package"
done
[ ${#notice_of[@]} -gt 0 ] || fail "$map names no library"

{
  printf 'mox.dll %s is licensed under the GNU General Public License, version 2 or (at your\n' "$version"
  printf 'option) any later version (../COPYING). It contains these libraries, each built from the\n'
  printf 'Debian 12 source package named; the notice of each is the copyright file of that package.\n\n'
  printf '%-16s %-44s %s\n' library 'source package' notice
} >"$stage/licences/README.txt"
for lib in $(printf '%s\n' "${!notice_of[@]}" | sort); do
  [ -s "${notice_of[$lib]}" ] || fail "the notice of $lib, ${notice_of[$lib]}, is missing"
  cp -L "${notice_of[$lib]}" "$stage/licences/$lib.copyright"
  printf '%-16s %-44s %s\n' "$lib" "${source_of[$lib]}" "$lib.copyright" >>"$stage/licences/README.txt"
  # Debian's copyright files name the common licences by their path on a Debian system.
  for common in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+_-]*' "${notice_of[$lib]}" | sort -u); do
    if [ -f "$common" ]; then
      install -D -m644 "$common" "$stage/licences/common-licenses/$(basename "$common")"
    fi
  done
done
printf '\nThe texts named as /usr/share/common-licenses/NAME are in common-licenses/NAME.\n' \
  >>"$stage/licences/README.txt"

cp /usr/share/common-licenses/GPL-2 "$stage/COPYING"
cp "$root/README.md" "$stage/"
cp -r "$root/docs" "$stage/"
cp "$dll" "$stage/"
(cd "$stage" && sha256sum mox.dll >mox.dll.sha256)
(cd "$out" && python3 -m zipfile -c "$name.zip" "$name")
rm -rf "$stage"
say "$out/$name.zip"
