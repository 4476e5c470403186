#!/usr/bin/python3
"""Checks the Windows zip: one folder named for the version, holding tessalune.exe and
README.txt alone; the README the checkout's README.md with CR LF line ends; the program
stripped, with every resource and the version block of check_resources.py, importing system
DLLs only, and giving its version when wine runs it from the unpacked folder.

    /usr/bin/python3 tests/windows/check_zip.py BUILD_FOLDER SOURCE_FOLDER
    /usr/bin/python3 tests/windows/check_zip.py PACKAGE.zip SOURCE_FOLDER
Given a build folder it makes the zip with cpack first; given a zip (tools/package.sh), it
checks that one.
Wine runs the program only where WINEPREFIX names a prefix (tools/test-windows.sh runs this in
its own), so that no run makes one in the home folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pefile

import check_resources
from check_resources import check, failures


def make_zip(build, work):
    made = subprocess.run(["cpack", "-G", "ZIP", "--config", str(build / "CPackConfig.cmake"),
                           "-B", str(work)], capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"zip: cpack failed:\n{made.stdout}{made.stderr}")
    zips = sorted(work.glob("*.zip"))
    if len(zips) != 1:
        sys.exit(f"zip: cpack made {len(zips)} zips in {work}")
    return zips[0]


def check_stripped(pe):
    # MinGW keeps the symbols in a COFF table and the DWARF sections under long names (/4, /19);
    # strip takes out both.
    check(pe.FILE_HEADER.NumberOfSymbols == 0 and pe.FILE_HEADER.PointerToSymbolTable == 0,
          f"tessalune.exe keeps {pe.FILE_HEADER.NumberOfSymbols} symbols: not stripped")
    names = [section.Name.rstrip(b"\0").decode() for section in pe.sections]
    kept = [name for name in names if name.startswith(("/", ".debug"))]
    check(not kept, f"tessalune.exe keeps debugging sections {kept}: not stripped")


def check_runs(zip_file, folder, version, work):
    if shutil.which("wine") is None or not os.environ.get("WINEPREFIX"):
        return False
    with zipfile.ZipFile(zip_file) as archive:
        archive.extractall(work / "unpacked")
    exe = work / "unpacked" / folder / "tessalune.exe"
    ran = subprocess.run(["wine", str(exe), "--version"], capture_output=True,
                         stdin=subprocess.DEVNULL)
    check(ran.returncode == 0, f"the zip's tessalune.exe --version exits {ran.returncode}")
    check(ran.stdout == f"tessalune {version}\r\n".encode(),
          f"the zip's tessalune.exe --version prints {ran.stdout!r}")
    return True


def check_zip(zip_file, source, work):
    version = check_resources.header_version(source / "app" / "version.h")
    folder = f"tessalune-{version}-windows-x64"
    check(zip_file.name == f"{folder}.zip", f"the zip is named {zip_file.name}, not {folder}.zip")
    with zipfile.ZipFile(zip_file) as archive:
        names = sorted(name for name in archive.namelist() if name != f"{folder}/")
        expected = [f"{folder}/README.txt", f"{folder}/tessalune.exe"]
        if not check(names == expected, f"the zip holds {names}, expected {expected}"):
            return
        readme = archive.read(f"{folder}/README.txt")
        exe = archive.read(f"{folder}/tessalune.exe")

    markdown = (source / "README.md").read_bytes()
    check(readme == markdown.replace(b"\n", b"\r\n"),
          "README.txt is not README.md with CR LF line ends")
    check(readme.count(b"\n") == readme.count(b"\r\n") > 0, "README.txt has a line end without CR")

    pe = pefile.PE(data=exe)
    check_resources.check_resources(pe, source / "res", version)
    check_stripped(pe)
    ran = check_runs(zip_file, folder, version, work)
    return version, ran


def main():
    given, source = Path(sys.argv[1]), Path(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="tessalune-zip.") as temporary:
        work = Path(temporary)
        zip_file = make_zip(given, work / "cpack") if given.is_dir() else given
        version, ran = check_zip(zip_file, source, work)
        for failure in failures:
            print(f"zip: {zip_file.name}: {failure}", file=sys.stderr)
        if failures:
            return 1
    print(f"zip: {zip_file.name}: tessalune.exe {version}, stripped, system DLLs only"
          f"{', run under wine' if ran else ''}, and README.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
