#!/usr/bin/python3
"""Checks what the built tessalune.exe carries: the console subsystem, only system DLLs, the
WAVE resource "FINISH" and the icon group "A", byte for byte as the files in res/, and the
version block that Explorer shows, whose version is the one in app/version.h.

    /usr/bin/python3 tests/windows/check_resources.py BUILD/bin/tessalune.exe RES_FOLDER \
        app/version.h
Debian's python3-pefile is seen by /usr/bin/python3 only, not by other Pythons on PATH.
"""
import re
import struct
import sys
from pathlib import Path

import pefile

ENGLISH_US = 1033
RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
CONSOLE_SUBSYSTEM = 3
AMD64 = 0x8664

# DLLs that come with every Windows; a MinGW runtime DLL (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) would keep the .exe from starting on a machine without MinGW.
SYSTEM_DLL = re.compile(
    r"(kernel32|kernelbase|user32|gdi32|advapi32|shell32|ole32|msvcrt|ucrtbase|winmm|ntdll"
    r"|ws2_32|api-ms-win-[a-z0-9-]+)\.dll", re.IGNORECASE)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def entry_named(directory, name):
    """The entry of a resource directory with this string name (never a number)."""
    for entry in directory.entries:
        if entry.name is not None and str(entry.name) == name:
            return entry
    return None


def entry_numbered(directory, number):
    for entry in directory.entries:
        if entry.name is None and entry.id == number:
            return entry
    return None


def only_language(entry, what):
    """The bytes of the resource's only language, which must be English (United States)."""
    languages = entry.directory.entries
    if not check(len(languages) == 1, f"{what}: {len(languages)} languages, expected 1"):
        return None
    language = languages[0]
    check(language.id == ENGLISH_US, f"{what}: language {language.id}, expected {ENGLISH_US}")
    return language.data.struct


def resource_bytes(pe, data):
    return pe.get_data(data.OffsetToData, data.Size)


def check_image(pe):
    check(pe.FILE_HEADER.Machine == AMD64, f"machine {pe.FILE_HEADER.Machine:#x}, expected x86-64")
    check(pe.OPTIONAL_HEADER.Subsystem == CONSOLE_SUBSYSTEM,
          f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected the console ({CONSOLE_SUBSYSTEM})")
    imported = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    check("WINMM.dll".lower() in [name.lower() for name in imported],
          f"winmm.dll not imported (PlaySoundA): {imported}")
    for name in imported:
        check(SYSTEM_DLL.fullmatch(name), f"imports {name}, which Windows does not provide")


def check_sound(pe, root, wave_file):
    wave_type = entry_named(root, "WAVE")
    check(entry_numbered(root, 0) is None, "a resource type numbered 0")
    if not check(wave_type is not None, "no resource type named WAVE"):
        return
    check(len(wave_type.directory.entries) == 1, "WAVE holds more than the one sound")
    finish = entry_named(wave_type.directory, "FINISH")
    if not check(finish is not None, "no WAVE resource named FINISH"):
        return
    data = only_language(finish, "WAVE FINISH")
    if data is not None:
        check(resource_bytes(pe, data) == wave_file.read_bytes(),
              f"WAVE FINISH differs from {wave_file}")


def icon_file_images(icon_file):
    """(width, height, bits per pixel, bytes) of each picture in a .ico file."""
    raw = icon_file.read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", raw, 0)
    assert reserved == 0 and kind == 1, f"{icon_file} is no icon file"
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", raw, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, raw[offset:offset + size]))
    return images


def check_icon(pe, root, icon_file):
    groups = entry_numbered(root, RT_GROUP_ICON)
    if not check(groups is not None, "no icon group"):
        return
    check(len(groups.directory.entries) == 1, "more than one icon group")
    group = entry_named(groups.directory, "A")
    if not check(group is not None, "no icon group named A"):
        return
    data = only_language(group, "icon group A")
    if data is None:
        return
    raw = resource_bytes(pe, data)
    reserved, kind, count = struct.unpack_from("<HHH", raw, 0)
    check((reserved, kind) == (0, 1), "icon group A: not an icon directory")
    if not check(count == 1, f"icon group A holds {count} pictures, expected 1"):
        return
    width, height, colours, _, planes, bits, size, number = struct.unpack_from("<BBBBHHIH", raw, 6)
    check((width, height, colours, planes, bits) == (48, 48, 0, 1, 32),
          f"icon group A: {width}x{height}, {bits} bits, expected 48x48, 32 bits")
    check(number == 1, f"icon group A names icon {number}, expected 1")

    icons = entry_numbered(root, RT_ICON)
    icon = entry_numbered(icons.directory, number) if icons else None
    if not check(icon is not None, f"no icon numbered {number}"):
        return
    icon_data = only_language(icon, f"icon {number}")
    if icon_data is None:
        return
    picture = resource_bytes(pe, icon_data)
    check(len(picture) == size == 9640, f"icon {number}: {len(picture)} bytes, group says {size}")
    file_images = icon_file_images(icon_file)
    check(len(file_images) == 1, f"{icon_file} holds {len(file_images)} pictures")
    check(file_images[0][:3] == (48, 48, 32), f"{icon_file}: {file_images[0][:3]}")
    check(picture == file_images[0][3], f"icon {number} differs from the picture in {icon_file}")
    # A 40-byte bitmap information header of the 48-pixel square, twice as high for the mask.
    header_size, bitmap_width, bitmap_height, _, bitmap_bits = struct.unpack_from("<IiiHH", picture)
    check((header_size, bitmap_width, bitmap_height, bitmap_bits) == (40, 48, 96, 32),
          f"icon {number}: bitmap header {header_size}, {bitmap_width}x{bitmap_height}")


def header_version(version_header):
    """The version that app/version.h gives --version, as "1.2.3"."""
    found = re.search(r'tool_version = "(\d+\.\d+\.\d+)"', Path(version_header).read_text())
    assert found, f"{version_header} holds no tool_version"
    return found.group(1)


def check_version(pe, root, version):
    """The version block: one, numbered 1, in English (United States), its numbers and its
    texts the version; Explorer shows the string table that the Translation names."""
    versions = entry_numbered(root, RT_VERSION)
    if not check(versions is not None, "no version resource"):
        return
    check([entry.id for entry in versions.directory.entries] == [1],
          "the version resource is not the one numbered 1")
    only_language(versions.directory.entries[0], "version resource")

    major, minor, patch = (int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if not check(fixed is not None, "the version resource has no fixed file information"):
        return
    for what, high, low in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                            ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        numbers = (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
        check(numbers == (major, minor, patch, 0),
              f"{what} version {numbers}, expected {(major, minor, patch, 0)}")
    check(fixed.FileFlags == 0, f"file flags {fixed.FileFlags:#x}: marked debug or pre-release")
    check(fixed.FileOS == 0x40004, f"file OS {fixed.FileOS:#x}, expected Windows NT (0x40004)")
    check(fixed.FileType == 1, f"file type {fixed.FileType}, expected an application (1)")

    tables, translations = [], []
    for info in (info for infos in getattr(pe, "FileInfo", []) for info in infos):
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [var.entry.get(b"Translation") for var in info.Var]
    if not check(len(tables) == 1, f"{len(tables)} version string tables, expected 1"):
        return
    table = tables[0]
    check(table.LangID.lower() == b"040904b0",
          f"version strings in {table.LangID}, expected English (United States) in Unicode")
    check(translations == ["0x0409 0x04b0"],
          f"Translation {translations} does not name the string table 040904b0")
    strings = {key.decode(): value.decode() for key, value in table.entries.items()}
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "Tessalune",
                "OriginalFilename": "tessalune.exe", "InternalName": "tessalune",
                "CompanyName": "Dulcemoor"}
    for key, value in expected.items():
        check(strings.get(key) == value, f"version string {key} is {strings.get(key)!r}, "
              f"expected {value!r}")
    for key in ("FileDescription", "LegalCopyright"):
        check(strings.get(key, "").strip() != "", f"no version string {key}")


def check_resources(pe, res, version):
    """Every check on the executable; the failures land in the list above."""
    check_image(pe)
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if check(root is not None, "no resources at all"):
        check_sound(pe, root, res / "finish.wav")
        check_icon(pe, root, res / "tessalune.ico")
        check_version(pe, root, version)


def main():
    exe, res, version = Path(sys.argv[1]), Path(sys.argv[2]), header_version(sys.argv[3])
    check_resources(pefile.PE(str(exe)), res, version)
    for failure in failures:
        print(f"{exe}: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"{exe}: console program, system DLLs only, WAVE FINISH and icon group A as in {res}, "
          f"version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
