#!/usr/bin/env python3
"""Checks the release archive that scripts/pack-release.sh writes.

    check_release.py FOLDER SOURCE_DIR [--self-test]

FOLDER holds one mox-<version>-windows.zip. The archive must hold, in its one top folder: mox.dll, a
32-bit Windows (PE32, i386) DLL; mox.dll.sha256 naming mox.dll with the SHA-256 of the file beside
it; README.md and every page of docs/ as SOURCE_DIR has them; the plugin's licence (COPYING, the GNU
GPL version 2); and licences/, with an index and the notice of each library that mox.dll links, each
notice naming its library, and the common licence texts the notices refer to.

With --self-test the checker checks itself: the archive passes, and each of a table of damaged
copies of it fails with the fault named.
"""
import hashlib
import pathlib
import re
import struct
import sys
import zipfile

# The source packages of the libraries linked into mox.dll, and a word each one's notice holds.
LINKED_LIBRARIES = {
    "ffmpeg": "FFmpeg",
    "x264": "x264",
    "x265": "x265",
    "libvpx": "WebM",
    "opus": "Opus",
    "libvorbis": "Xiph",
    "libogg": "Xiph",
    "curl": "curl",
    "libsfml": "SFML",
    "lodepng": "Lode Vandevenne",
    "nlohmann-json3": "nlohmann",
    "mingw-w64": "mingw-w64",
    "gcc-mingw-w64": "GCC",
}

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B


def pe_faults(data):
    """What keeps data from being a PE32 DLL for i386."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return ["mox.dll is not a Windows program (no MZ header)"]
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe : pe + 4] != b"PE\0\0" or len(data) < pe + 26:
        return ["mox.dll has no PE header"]
    machine, _, _, _, _, _, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    (magic,) = struct.unpack_from("<H", data, pe + 24)
    faults = []
    if machine != IMAGE_FILE_MACHINE_I386 or magic != PE32_MAGIC:
        faults.append(f"mox.dll is not a 32-bit x86 PE32 file (machine {machine:#x}, magic {magic:#x})")
    if not characteristics & IMAGE_FILE_DLL:
        faults.append("mox.dll is not a DLL")
    return faults


def archive_faults(files, source_dir):
    """The faults of an archive given as {path: bytes}."""
    tops = {path.split("/", 1)[0] for path in files}
    if len(tops) != 1 or not re.fullmatch(r"mox-.+-windows", next(iter(tops))):
        return [f"the archive holds not one folder mox-<version>-windows but {sorted(tops)}"]
    top = next(iter(tops))
    inside = {path[len(top) + 1 :]: data for path, data in files.items() if not path.endswith("/")}
    faults = []

    dll = inside.get("mox.dll")
    if dll is None:
        return faults + ["mox.dll is missing"]
    faults += pe_faults(dll)
    listed = inside.get("mox.dll.sha256", b"").decode(errors="replace").split()
    if listed != [hashlib.sha256(dll).hexdigest(), "mox.dll"]:
        faults.append(f"mox.dll.sha256 does not hold the SHA-256 of mox.dll: {listed}")

    pages = ["README.md"] + sorted(
        str(page.relative_to(source_dir)) for page in (source_dir / "docs").glob("*.md")
    )
    for page in pages:
        if inside.get(page) != (source_dir / page).read_bytes():
            faults.append(f"{page} is missing or differs from the repository's")
    if b"GNU GENERAL PUBLIC LICENSE" not in inside.get("COPYING", b"") or b"Version 2" not in inside["COPYING"]:
        faults.append("COPYING is not the GNU GPL version 2")

    index = inside.get("licences/README.txt", b"").decode(errors="replace")
    for library, word in LINKED_LIBRARIES.items():
        notice = inside.get(f"licences/{library}.copyright", b"").decode(errors="replace")
        if not re.search(rf"^{re.escape(library)} +{re.escape(library)}_\S+ +{re.escape(library)}\.copyright$", index, re.M):
            faults.append(f"licences/README.txt does not list {library} with its source package")
        if word.lower() not in notice.lower():
            faults.append(f"licences/{library}.copyright is missing or does not name {word}")
        for common in sorted(set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+_-]+)", notice))):
            if pathlib.Path("/usr/share/common-licenses", common).is_file() and not inside.get(
                f"licences/common-licenses/{common}"
            ):
                faults.append(f"licences/common-licenses/{common}, named by {library}'s notice, is missing")
    return faults


def read_archive(folder):
    archives = sorted(folder.glob("mox-*-windows.zip"))
    if len(archives) != 1:
        sys.exit(f"{folder} holds {len(archives)} release archives, not one")
    with zipfile.ZipFile(archives[0]) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def patched(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def damaged_copies(files):
    """(name, files, the fault the check must name) for damaged copies of a sound archive."""
    top = next(iter(files)).split("/", 1)[0]
    dll = files[f"{top}/mox.dll"]
    (pe,) = struct.unpack_from("<I", dll, 0x3C)
    (characteristics,) = struct.unpack_from("<H", dll, pe + 22)

    def with_dll(new_dll):
        # the sum matches, so that only the check of the file itself can find the fault
        sha = f"{hashlib.sha256(new_dll).hexdigest()}  mox.dll\n".encode()
        return {**files, f"{top}/mox.dll": new_dll, f"{top}/mox.dll.sha256": sha}

    def without(path):
        return {name: data for name, data in files.items() if name != f"{top}/{path}"}

    yield "a changed mox.dll", {**files, f"{top}/mox.dll": dll[:-1] + bytes([dll[-1] ^ 1])}, "SHA-256"
    yield "a program, not a DLL", with_dll(patched(dll, pe + 22, "<H", characteristics & ~IMAGE_FILE_DLL)), "not a DLL"
    yield "a 64-bit DLL", with_dll(patched(dll, pe + 24, "<H", 0x20B)), "not a 32-bit x86 PE32"
    yield "an ELF file", with_dll(b"\x7fELF" + dll[4:]), "no MZ header"
    yield "no README", without("README.md"), "README.md is missing"
    yield "a page of docs/ left out", without("docs/tas.md"), "docs/tas.md is missing"
    yield "a notice left out", without("licences/x265.copyright"), "x265.copyright is missing"
    yield "a common licence left out", without("licences/common-licenses/LGPL-2.1"), "common-licenses/LGPL-2.1"
    yield "no licence of the plugin", without("COPYING"), "COPYING"
    renamed = {name.replace(top, "mox", 1): data for name, data in files.items()}
    yield "a top folder without the version", renamed, "not one folder"


def main():
    folder, source_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    files = read_archive(folder)
    faults = archive_faults(files, source_dir)
    if faults:
        sys.exit("the release archive is faulty:\n" + "\n".join(faults))
    if "--self-test" in sys.argv[3:]:
        for name, copy, expected in damaged_copies(files):
            found = archive_faults(copy, source_dir)
            if not any(expected in fault for fault in found):
                sys.exit(f"{name}: the check did not find \"{expected}\" but {found}")
            print(f"{name}: found")
    print("the release archive holds what it must")


if __name__ == "__main__":
    main()
