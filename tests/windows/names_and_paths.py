#!/usr/bin/python3
"""tessalune.exe's names and paths under wine: on the Japanese code page 932, images named
メニュー.iso and ソフト.iso (second bytes that are ASCII letters and a backslash) holding the disc
files ソフト.BIN and ポップ.BIN (a second byte of 0x7C, the files log's bar), dumped, rebuilt
unedited byte for byte and rebuilt with ソフト.BIN edited; and an
image named AUX.ISO in a folder whose full path passes 260 characters, given by that full path,
dumped and rebuilt.

    /usr/bin/python3 tests/windows/names_and_paths.py TESSALUNE_EXE MAKE_IMAGE LOCALES

LOCALES is a folder holding the compiled locale ja_JP.UTF-8 (localedef -i ja_JP -f UTF-8): wine
takes code page 932 from its language, and the Linux file names stay UTF-8. The caller has set up
wine (WINEPREFIX, a running wineserver).
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from command_line import check_success_output, windows_path
from end_to_end import PATIENCE, Failure

SECTOR = 2048
# The disc's names for the files that make_image writes under ASCII names of as many bytes in
# code page 932: ソ ends in 0x5C, ポ in 0x7C.
DISC_NAME = "ソフト.BIN"
PLACEHOLDER = b"SOFTXX.BIN;1"
BAR_NAME = "ポップ.BIN"
BAR_PLACEHOLDER = b"POPPUX.BIN;1"


def japanese(locales):
    """The environment of a run on code page 932."""
    return dict(os.environ, LOCPATH=str(locales), LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")


def make_tree_image(make_image, scratch, name):
    """An image of SYSTEM.CNF, SOFTXX.BIN, POPPUX.BIN and MENU/A.BIN, as make_image writes it."""
    tree = scratch / ("tree-" + name)
    (tree / "MENU").mkdir(parents=True)
    (tree / "SYSTEM.CNF").write_bytes(b"BOOT2 = cdrom0:\\SLUS_000.00;1\r\n")
    (tree / "SOFTXX.BIN").write_bytes(bytes(range(256)) * 20)
    (tree / "POPPUX.BIN").write_bytes(b"pop" * 900)
    (tree / "MENU" / "A.BIN").write_bytes(b"menu" * 700)
    image = scratch / (name + ".made")
    subprocess.run([str(make_image), str(tree), str(image)], check=True,
                   stdout=subprocess.DEVNULL)
    return image.read_bytes()


def run_mode(exe, mode, image, folder, env, last_line):
    """Runs a mode that must succeed, with standard input empty; gives its stdout."""
    what = f"{mode} {image}"
    try:
        done = subprocess.run(["wine", str(exe), mode, image], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what}: the process did not end")
    if done.returncode != 0:
        raise Failure(f"{what}: exit status {done.returncode}, stdout {done.stdout[-200:]!r}, "
                      f"stderr {done.stderr!r}")
    check_success_output(what, done.stdout, done.stderr, last_line)
    return done.stdout


def check_double_byte_image(exe, folder, env, image_name, made):
    """Dump and rebuild of image_name (typed so, small letters and all) on code page 932."""
    image = made.replace(PLACEHOLDER, DISC_NAME.encode("cp932") + b";1")
    image = image.replace(BAR_PLACEHOLDER, BAR_NAME.encode("cp932") + b";1")
    for name in [DISC_NAME, BAR_NAME]:
        if image.count(name.encode("cp932")) != 1:
            raise Failure(f"the placeholder of {name} is not in the made image once")
    (folder / image_name).write_bytes(image)
    raised = image_name[:-4] + ".ISO"
    files = folder / ("@" + raised)

    out = run_mode(exe, "dump", image_name, folder, env, b"4 files has been dumped")
    # The raised names keep every character: only whole ASCII letters are raised.
    log = folder / (raised + "-FILELIST-LSN.TXT")
    if not log.is_file() or not files.is_dir():
        raise Failure(f"dump {image_name}: no {log.name} and {files.name} in "
                      f"{sorted(p.name for p in folder.iterdir())}")
    for name, content in [(DISC_NAME, bytes(range(256)) * 20), (BAR_NAME, b"pop" * 900)]:
        listed = f"@{raised}/{name}".encode("cp932")
        if listed + b"\r\n" not in out:
            raise Failure(f"dump {image_name}: {listed!r} not shown in {out!r}")
        if b"||" + listed + b"|\r\n" not in log.read_bytes():
            raise Failure(f"dump {image_name}: the files log does not list {listed!r}")
        if (files / name).read_bytes() != content:
            raise Failure(f"dump {image_name}: {name} does not hold the disc's bytes")

    new_image = folder / ("NEW_" + raised)
    run_mode(exe, "rebuild", image_name, folder, env, b"Rebuild complete!")
    if new_image.read_bytes() != image:
        raise Failure(f"rebuild {image_name}: the unedited rebuild differs from the image")

    edited = b"edited " * 1000
    (files / DISC_NAME).write_bytes(edited)
    run_mode(exe, "rebuild", image_name, folder, env, b"Rebuild complete!")
    at = new_image.read_bytes().find(edited)
    if at < 0 or at % SECTOR:
        raise Failure(f"rebuild {image_name}: the edited {DISC_NAME} is not on a sector of its own")


def check_long_path(exe, scratch, made):
    """AUX.ISO, a device's name, in a folder of more than 260 characters, given by its full path
    from a folder elsewhere: every working name lies in that folder, under its very name."""
    folder = scratch / ("F" * 100) / ("G" * 100) / ("H" * 100)
    folder.mkdir(parents=True)
    (folder / "AUX.ISO").write_bytes(made)
    image = windows_path(folder / "AUX.ISO")
    if len(image) < 300:
        raise Failure(f"the long path has only {len(image)} characters")
    elsewhere = scratch / "elsewhere"
    elsewhere.mkdir()
    run_mode(exe, "dump", image, elsewhere, dict(os.environ), b"4 files has been dumped")
    expected = ["@AUX.ISO", "AUX.ISO", "AUX.ISO-FILELIST-LSN.TXT"]
    if sorted(p.name for p in folder.iterdir()) != expected:
        raise Failure(f"dump of the long path: {sorted(p.name for p in folder.iterdir())}")
    if (folder / "@AUX.ISO" / "MENU" / "A.BIN").read_bytes() != b"menu" * 700:
        raise Failure("dump of the long path: @AUX.ISO/MENU/A.BIN does not hold its bytes")
    run_mode(exe, "rebuild", image, elsewhere, dict(os.environ), b"Rebuild complete!")
    if (folder / "NEW_AUX.ISO").read_bytes() != made:
        raise Failure("rebuild of the long path: the unedited rebuild differs from the image")
    if any(elsewhere.iterdir()):
        raise Failure(f"the long path's runs wrote {sorted(p.name for p in elsewhere.iterdir())} "
                      "where they were started")


def main():
    exe, make_image = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    locales = Path(sys.argv[3]).resolve()
    scratch = Path(tempfile.mkdtemp(prefix="tessalune-wine-names-"))
    try:
        made = make_tree_image(make_image, scratch, "names")
        env = japanese(locales)
        for image_name in ["メニュー.iso", "ソフト.iso"]:
            folder = scratch / ("work-" + image_name)
            folder.mkdir()
            check_double_byte_image(exe, folder, env, image_name, made)
        print("code page 932: メニュー.iso and ソフト.iso with the disc files ソフト.BIN and "
              "ポップ.BIN dumped and rebuilt, unedited byte for byte and edited")
        check_long_path(exe, scratch, made)
        print("a full path of more than 260 characters to AUX.ISO: dumped and rebuilt")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"names and paths under wine: {failure}", file=sys.stderr)
        sys.exit(1)
