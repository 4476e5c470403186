#!/usr/bin/python3
"""tessalune.exe's command line under wine: the exit statuses and streams of its answers, the
list of an image's files, a dump and an unedited rebuild given a drive-letter path, and a
Command Prompt script that dumps, replaces a file and rebuilds, its new image read by 7-Zip's
ISO 9660 and UDF readers, a rebuild that keeps the files' LBAs and writes a patch that Debian's
xdelta3 turns into the new image, Unix links in the files directory that no dump writes
through, and a dual-layer image: both
layers dumped, rebuilt unedited byte for byte and edited, and refused without its second
layer's files directory; a second dump over edits whose modified times are older than the files
log's (the Command Prompt's copy and move keep them), and over a files directory without its log.
Standard input is /dev/null throughout and no console is attached: a key wait would end the
process with status 1, and a wait on a console would hang it.

    /usr/bin/python3 tests/windows/command_line.py TESSALUNE_EXE MAKE_IMAGE LINUX_TESSALUNE

The caller has set up wine (WINEPREFIX, a running wineserver).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from end_to_end import PATIENCE, Failure, compare_trees, tree_files

CRLF = b"\r\n"
ROUND_TRIP = Path(__file__).resolve().parent / "round_trip.cmd"


def windows_path(path):
    """The path as a Windows program sees it: wine's drive Z: is the root folder."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run(command, folder, what):
    """(exit status, stdout, stderr) of a command run in folder."""
    try:
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what}: the process did not end")
    return done.returncode, done.stdout, done.stderr


def check_answers(exe, folder):
    """Help and version on stdout with status 0, usage errors and failures on stderr."""
    cases = [
        (["--help"], 0, b"Usage: tessalune dump [--overwrite] IMAGE" + CRLF, None),
        (["/?"], 0, b"Usage: tessalune dump [--overwrite] IMAGE" + CRLF, None),
        # One argument is the dialogue's image only when it names a file.
        (["NOSUCH.ISO"], 2, None, b"tessalune: unknown mode 'NOSUCH.ISO' (see tessalune --help)"
         + CRLF),
        (["--version"], 0, b"tessalune ", None),
        (["dump"], 2, None, b"tessalune: dump needs the image to work on (see tessalune --help)"
         + CRLF),
        (["rebuild", "A.ISO", "B.ISO"], 2, None, b"tessalune: one image at a time; 'B.ISO' is "
         b"one argument too many (see tessalune --help)" + CRLF),
        (["dump", "nosuch"], 1, None, b"Could not to open the 'nosuch.ISO' ISO file!" + CRLF),
        (["rebuild", "gone\\Game.iso"], 1, None,
         b"Could not to open the 'gone\\Game.ISO' ISO file!" + CRLF),
    ]
    for arguments, status, out_begins, err in cases:
        what = "tessalune " + " ".join(arguments)
        got_status, out, got_err = run(["wine", str(exe)] + arguments, folder, what)
        if got_status != status:
            raise Failure(f"{what}: exit status {got_status}, expected {status}")
        if out_begins is not None and (not out.startswith(out_begins) or got_err):
            raise Failure(f"{what}: stdout {out[:80]!r}, stderr {got_err!r}")
        if err is not None and (got_err != err or out):
            raise Failure(f"{what}: stderr {got_err!r}, expected {err!r}; stdout {out!r}")
    if any(folder.iterdir()):
        raise Failure(f"the answers left files behind: {sorted(p.name for p in folder.iterdir())}")


def check_success_output(what, out, err, last_line):
    if err:
        raise Failure(f"{what}: stderr holds {err!r}")
    if b"\x1b" in out or b"\f" in out:
        raise Failure(f"{what}: a colour sequence or a screen clear went into the pipe")
    if not out.endswith(last_line + CRLF):
        raise Failure(f"{what}: stdout ends {out[-80:]!r}")


def seven_zip_files(image, view, into):
    subprocess.run(["7zz", "x", f"-t{view}", f"-o{into}", str(image)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tree_files(into)


def check_drive_letter_path(exe, folder, isos):
    """dump and an unedited rebuild with the image given by drive, folders and backslashes."""
    image = windows_path(isos / "SAMPLE.ISO")
    status, out, err = run(["wine", str(exe), "dump", image], folder, "dump " + image)
    if status != 0:
        raise Failure(f"dump {image}: exit status {status}, stderr {err!r}")
    check_success_output("dump " + image, out, err, b"12 files has been dumped")
    status, out, err = run(["wine", str(exe), "rebuild", image], folder, "rebuild " + image)
    if status != 0:
        raise Failure(f"rebuild {image}: exit status {status}, stderr {err!r}")
    check_success_output("rebuild " + image, out, err, b"Rebuild complete!")
    if (isos / "NEW_SAMPLE.ISO").read_bytes() != (isos / "SAMPLE.ISO").read_bytes():
        raise Failure("the unedited rebuild differs from the image")


def check_list(exe, linux_tool, folder, isos):
    """list: a header line and a line per file with a field under each of the header's names, CR
    LF ended, on stdout alone, the lines the Linux build prints; nothing written beside the image.
    The header is taken from the Linux build, whose tests make it from list's table of columns,
    so that it is written there alone."""
    linux = subprocess.run([str(linux_tool), "list", str(isos / "SAMPLE.ISO")], cwd=folder,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True,
                           timeout=PATIENCE).stdout
    linux_lines = linux.split(b"\n")[:-1]
    before = sorted(p.name for p in isos.iterdir())
    image = windows_path(isos / "SAMPLE.ISO")
    status, out, err = run(["wine", str(exe), "list", image], folder, "list " + image)
    if status != 0 or err:
        raise Failure(f"list {image}: exit status {status}, stderr {err!r}")
    if not out.endswith(CRLF) or b"\n" in out.replace(CRLF, b""):
        raise Failure(f"list {image}: lines not ended by CR LF in {out[:200]!r}")
    lines = out[:-len(CRLF)].split(CRLF)
    if lines[0] != linux_lines[0] or len(lines) != 13:
        raise Failure(f"list {image}: {len(lines)} lines, the first {lines[0]!r}")
    if lines != linux_lines:
        raise Failure(f"list {image}: {lines!r}, the Linux build's {linux_lines!r}")
    # Each line read by the header's names, as a script reads it.
    names = lines[0].split(b"\t")
    rows = []
    for line in lines[1:]:
        fields = line.split(b"\t")
        row = dict(zip(names, fields))
        if len(fields) != len(names) or row.get(b"layer") != b"0" or \
                not all(row.get(name, b"").isdigit() for name in (b"lba", b"size", b"room")):
            raise Failure(f"list {image}: the line {line!r}")
        rows.append(row)
    system_cnf = {b"layer": b"0", b"lba": b"5670", b"size": b"57", b"room": b"9",
                  b"path": b"SYSTEM.CNF"}
    if not any(all(row.get(name) == value for name, value in system_cnf.items()) for row in rows):
        raise Failure(f"list {image}: no line for SYSTEM.CNF as the Linux build gives it")
    if sorted(p.name for p in isos.iterdir()) != before:
        raise Failure(f"list {image}: files were written beside the image")


def check_script(exe, folder, isos, scratch):
    replacement = folder / "replacement.cnf"
    replacement.write_bytes(b"BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.01\r\nVMODE = PAL\r\n")
    command = ["wine", "cmd", "/c", windows_path(ROUND_TRIP), windows_path(exe), "isos",
               "replacement.cnf"]
    status, out, err = run(command, folder, "round_trip.cmd")
    if status != 0:
        raise Failure(f"round_trip.cmd: exit status {status}\nstdout {out!r}\nstderr {err!r}")
    check_success_output("round_trip.cmd", out, err, b"Rebuild complete!")
    if b"12 files has been dumped" + CRLF not in out:
        raise Failure(f"round_trip.cmd: no dump summary in {out!r}")

    files_directory = isos / "@SAMPLE.ISO"
    if (files_directory / "SYSTEM.CNF").read_bytes() != replacement.read_bytes():
        raise Failure("round_trip.cmd: SYSTEM.CNF was not replaced")
    new_image = isos / "NEW_sample.ISO"
    compare_trees(seven_zip_files(new_image, "iso", scratch / "script-iso"),
                  tree_files(files_directory), "the script's new image through 7zz -tiso")
    compare_trees(seven_zip_files(new_image, "udf", scratch / "script-udf"),
                  tree_files(files_directory), "the script's new image through 7zz -tudf")


def check_keep_lba(exe, folder, isos, scratch):
    """rebuild --keep-lba --patch after the script's edits and README.TXT grown past its room:
    that file alone moves, the line and the list beside the image name it, both views read the
    files, and xdelta3 turns the old image into the new one with the patch."""
    files_directory = isos / "@SAMPLE.ISO"
    readme = files_directory / "README.TXT"
    readme.write_bytes(readme.read_bytes() + bytes(range(256)) * 300)
    # Windows would write NEW_SAMPLE.ISO under the script's spelling of the earlier new image.
    (isos / "NEW_sample.ISO").unlink()
    image = "isos\\SAMPLE.ISO"
    what = "rebuild --keep-lba --patch " + image
    status, out, err = run(["wine", str(exe), "rebuild", "--keep-lba", "--patch", image], folder,
                           what)
    if status != 0:
        raise Failure(f"{what}: exit status {status}, stderr {err!r}")
    check_success_output(what, out, err, b"Rebuild complete!")
    moved = [line for line in out.split(CRLF) if b" moved from LBA " in line]
    if len(moved) != 1 or not moved[0].startswith(b"@SAMPLE.ISO/README.TXT moved from LBA "):
        raise Failure(f"{what}: the moved lines are {moved!r}")
    old, new = moved[0].split(b" from LBA ")[1].split(b" to LBA ")
    listed = (isos / "NEW_SAMPLE.ISO-MOVED.TXT").read_bytes()
    if listed != b"@SAMPLE.ISO/README.TXT " + old + b" " + new + CRLF:
        raise Failure(f"{what}: the moved list holds {listed!r}")
    for view in ("iso", "udf"):
        compare_trees(seven_zip_files(isos / "NEW_SAMPLE.ISO", view, scratch / f"kept-{view}"),
                      tree_files(files_directory), f"the keep-lba rebuild through 7zz -t{view}")
    decoded = scratch / "DECODED.ISO"
    subprocess.run(["xdelta3", "-d", "-f", "-s", str(isos / "SAMPLE.ISO"),
                    str(isos / "NEW_SAMPLE.ISO.xdelta"), str(decoded)], check=True,
                   stdout=subprocess.DEVNULL, timeout=PATIENCE)
    if decoded.read_bytes() != (isos / "NEW_SAMPLE.ISO").read_bytes():
        raise Failure(f"{what}: xdelta3 made another image of the patch")


def make_dual_layer(make_image, isos, scratch):
    """DUAL.ISO: the sample disc as the first layer, then a second volume of three files made
    from a folder. The second layer's sector 0 is the first layer's sector V0 - 16, V0 being the
    first layer's volume size; its own first 16 sectors (zeros) are left out, so that its
    descriptors land from sector V0 on."""
    first = scratch / "first.iso"
    subprocess.run([str(make_image), "--sample", str(first)], check=True,
                   stdout=subprocess.DEVNULL)
    tree = scratch / "second-layer"
    (tree / "MOVIE").mkdir(parents=True)
    (tree / "SECOND.DAT").write_bytes(b"Read through cdrom1: only." + CRLF)
    (tree / "MOVIE" / "ENDING.PSS").write_bytes(bytes(range(256)) * 1200)
    (tree / "MOVIE" / "CREDITS.TXT").write_bytes(b"On the second layer." + CRLF)
    second = scratch / "second.iso"
    subprocess.run([str(make_image), str(tree), str(second)], check=True,
                   stdout=subprocess.DEVNULL)
    image = first.read_bytes()
    v0 = struct.unpack_from("<I", image, 16 * 2048 + 80)[0]
    if v0 * 2048 != len(image):
        raise Failure(f"the sample disc's volume size {v0} is not its size {len(image)}")
    (isos / "DUAL.ISO").write_bytes(image + second.read_bytes()[16 * 2048:])
    return v0


def second_layer_files(image, scratch, what):
    """The second layer of a dual-layer image cut out as an image of its own, read by 7zz through
    ISO 9660 and UDF; both views must agree."""
    data = image.read_bytes()
    v0 = struct.unpack_from("<I", data, 16 * 2048 + 80)[0]
    cut = scratch / f"{what}-layer1.iso"
    cut.write_bytes(data[(v0 - 16) * 2048:])
    iso = seven_zip_files(cut, "iso", scratch / f"{what}-layer1-iso")
    compare_trees(seven_zip_files(cut, "udf", scratch / f"{what}-layer1-udf"), iso,
                  f"{what}: the second layer's UDF view against its ISO 9660 view")
    return iso


def check_dual_layer(exe, folder, isos, make_image, scratch):
    """dump, an unedited rebuild in both layouts, an edit of each layer, and a rebuild without the
    second layer's files directory, on a dual-layer image given as isos\\DUAL.ISO."""
    v0 = make_dual_layer(make_image, isos, scratch)
    original = (isos / "DUAL.ISO").read_bytes()
    image = "isos\\DUAL.ISO"
    layer1 = isos / "@DUAL.ISO-LAYER1"
    # The image is named as it lies in its folder, where the tool works.
    in_second_layer = (f"In the second layer of the 'DUAL.ISO' ISO file (from sector {v0}):"
                       .encode() + CRLF)
    cases = [
        # (what, arguments, prepare, status, last stdout line or stderr, new image equals old)
        ("dump", ["dump", image], None, 0, b"15 files has been dumped", False),
        ("unedited rebuild", ["rebuild", image], None, 0, b"Rebuild complete!", True),
        ("unedited rebuild --keep-lba", ["rebuild", "--keep-lba", image], None, 0,
         b"Rebuild complete!", True),
        ("no second files directory", ["rebuild", image],
         lambda: layer1.rename(isos / "SET-ASIDE"), 1,
         in_second_layer + b"Could not to find the '@DUAL.ISO-LAYER1' files directory!" + CRLF,
         False),
    ]
    for what, arguments, prepare, status, expected, unchanged in cases:
        if prepare:
            prepare()
        for stale in ("NEW_DUAL.ISO", "NEW_DUAL.ISO-MOVED.TXT"):
            (isos / stale).unlink(missing_ok=True)
        got_status, out, err = run(["wine", str(exe)] + arguments, folder, what)
        if got_status != status:
            raise Failure(f"{what}: exit status {got_status}, expected {status}; stderr {err!r}")
        if status == 0:
            check_success_output(what, out, err, expected)
        elif err != expected or b"Rebuild complete!" in out:
            raise Failure(f"{what}: stderr {err!r}, expected {expected!r}; stdout {out!r}")
        if unchanged and (isos / "NEW_DUAL.ISO").read_bytes() != original:
            raise Failure(f"{what}: the new image differs from the old one")
        if status == 0 and not (isos / "DUAL.ISO-LAYER1-FILELIST-LSN.TXT").is_file():
            raise Failure(f"{what}: no files log of the second layer")
        if status != 0 and (isos / "NEW_DUAL.ISO").exists():
            raise Failure(f"{what}: a new image was made")
    (isos / "SET-ASIDE").rename(layer1)

    # A file of each layer edited: the first layer through both views, the second cut out.
    (isos / "@DUAL.ISO" / "README.TXT").write_bytes(b"An edited first layer." + CRLF)
    (layer1 / "SECOND.DAT").write_bytes(bytes(range(256)) * 20)
    status, out, err = run(["wine", str(exe), "rebuild", image], folder, "edited rebuild")
    if status != 0:
        raise Failure(f"edited rebuild: exit status {status}, stderr {err!r}")
    check_success_output("edited rebuild", out, err, b"Rebuild complete!")
    new_image = isos / "NEW_DUAL.ISO"
    for view in ("iso", "udf"):
        compare_trees(seven_zip_files(new_image, view, scratch / f"dual-{view}"),
                      tree_files(isos / "@DUAL.ISO"), f"the edited first layer through 7zz -t{view}")
    compare_trees(second_layer_files(new_image, scratch, "edited"), tree_files(layer1),
                  "the edited second layer through 7zz")


def wait_past(path):
    """Waits until the clock of the file system has passed path's modified time: whatever is
    done to a file after this is later than it by any of its times. Polls a file's time: no guess
    of how long that takes."""
    probe = path.parent / "clock.probe"
    while True:
        probe.write_bytes(b"tick")
        if probe.stat().st_mtime_ns > path.stat().st_mtime_ns:
            break
        time.sleep(0.001)
    probe.unlink()


def check_edits_with_old_dates(exe, folder, make_image):
    """A second dump over edits whose modified time is older than the files log's: a file that
    the Command Prompt's copy or move brought in keeps its old modified time but not its change
    time, and dump refuses without --overwrite, keeping them. Without a files log the file whose
    bytes differ from the image's is named, and neither the equal files nor a file of the user's
    own count; --overwrite dumps over it and leaves the user's own."""
    folder.mkdir()
    subprocess.run([str(make_image), "--sample", str(folder / "GAME.ISO")], check=True,
                   stdout=subprocess.DEVNULL)
    elsewhere = folder / "elsewhere"
    elsewhere.mkdir()
    files = folder / "@GAME.ISO"
    log = folder / "GAME.ISO-FILELIST-LSN.TXT"
    for what in "first dump", "second dump":
        status, out, err = run(["wine", str(exe), "dump", "GAME.ISO"], folder, what)
        if status != 0:
            raise Failure(f"{what}: exit status {status}, stderr {err!r}")
        if what == "first dump":
            # The edits, of the sizes the image gives the files, are written before the second
            # dump: all their times are older than its files log's.
            original = (files / "SYSTEM.CNF").read_bytes()
            copied = b"c" * len(original)
            moved = b"m" * (files / "README.TXT").stat().st_size
            (elsewhere / "SYSTEM.CNF").write_bytes(copied)
            (elsewhere / "README.TXT").write_bytes(moved)
            wait_past(elsewhere / "README.TXT")
    old = log.stat().st_mtime - 24 * 3600
    os.utime(elsewhere / "SYSTEM.CNF", (old, old))
    wait_past(log)

    refusal = (b"The '@GAME.ISO' files directory holds %d files changed after the "
               b"'GAME.ISO-FILELIST-LSN.TXT' files log was written, '@GAME.ISO/%s' the first of "
               b"them; give --overwrite to dump over them!" + CRLF)
    cases = [
        ("copy", ["copy", "/y", "elsewhere\\SYSTEM.CNF", "@GAME.ISO\\SYSTEM.CNF"], "SYSTEM.CNF",
         copied, refusal % (1, b"SYSTEM.CNF")),
        ("move", ["move", "/y", "elsewhere\\README.TXT", "@GAME.ISO\\README.TXT"], "README.TXT",
         moved, refusal % (2, b"README.TXT")),
    ]
    for what, command, name, content, expected in cases:
        status, out, err = run(["wine", "cmd", "/c"] + command, folder, what)
        edit = files / name
        if status != 0 or edit.read_bytes() != content or \
                edit.stat().st_mtime_ns >= log.stat().st_mtime_ns:
            raise Failure(f"{what}: exit status {status}, {edit.read_bytes()[:40]!r}, not "
                          f"older than the files log")
        status, out, err = run(["wine", str(exe), "dump", "GAME.ISO"], folder,
                               f"dump over {what}")
        if status != 1 or err != expected or out or edit.read_bytes() != content:
            raise Failure(f"dump over {what}: exit status {status}, stdout {out!r}, stderr "
                          f"{err!r}")

    log.unlink()
    (files / "README.TXT").unlink()  # the dump writes it anew
    (files / "NOTES.TXT").write_bytes(b"mine")
    status, out, err = run(["wine", str(exe), "dump", "GAME.ISO"], folder, "dump without a log")
    expected = (b"The '@GAME.ISO' files directory, without a files log, holds 1 files whose bytes "
                b"differ from the image's, '@GAME.ISO/SYSTEM.CNF' the first of them; give "
                b"--overwrite to dump over them!" + CRLF)
    if status != 1 or err != expected or out or log.exists() or \
            (files / "README.TXT").exists() or (files / "SYSTEM.CNF").read_bytes() != copied:
        raise Failure(f"dump without a log: exit status {status}, stdout {out[-80:]!r}, stderr "
                      f"{err!r}")
    status, out, err = run(["wine", str(exe), "dump", "--overwrite", "GAME.ISO"], folder,
                           "dump --overwrite")
    if status != 0 or (files / "SYSTEM.CNF").read_bytes() != original or not log.is_file() or \
            (files / "NOTES.TXT").read_bytes() != b"mine":
        raise Failure(f"dump --overwrite: exit status {status}, stderr {err!r}")


def check_links(exe, folder, isos, scratch):
    """A dump meets Unix symbolic links in its files directory, which wine shows to a Windows
    program: nothing is written through one. A link to a folder (the files directory itself or a
    folder inside) wine shows as a reparse point, which the dump refuses by its path before
    anything is written; a link to a file it shows as a plain file, which the dump replaces
    itself. Returns what wine showed, one line."""
    message = b"'; a dump writes nothing through links!"
    cases = [  # what, the link, where it leads from the working folder, the path refused
        ("a folder inside", "@LINK.ISO/DATA", "victim", b"@LINK.ISO/DATA"),
        ("the files directory itself", "@LINK.ISO", "victim", b"@LINK.ISO"),
        ("a file's name", "@LINK.ISO/README.TXT", "victim/README.TXT", b"@LINK.ISO/README.TXT"),
    ]
    shown = []
    for what, link, target, named in cases:
        work = scratch / "links"
        shutil.rmtree(work, ignore_errors=True)
        (work / "victim").mkdir(parents=True)
        (work / "victim" / "README.TXT").write_bytes(b"the victim")
        (work / "@LINK.ISO").mkdir()
        shutil.copyfile(isos / "SAMPLE.ISO", work / "LINK.ISO")
        (work / "LINK.ISO-FILELIST-LSN.TXT").write_bytes(b"an earlier log")
        if link == "@LINK.ISO":
            (work / "@LINK.ISO").rmdir()
        (work / link).symlink_to((work / target).resolve())
        status, out, err = run(["wine", str(exe), "dump", "--overwrite", "LINK.ISO"], work,
                               "dump beside " + what)
        if sorted(p.name for p in (work / "victim").iterdir()) != ["README.TXT"] or \
                (work / "victim" / "README.TXT").read_bytes() != b"the victim":
            raise Failure(f"a link at {what}: the dump wrote through it")
        refused = b"holds a link at '" + named + message
        if status == 1 and refused in err:
            if (work / "LINK.ISO-FILELIST-LSN.TXT").read_bytes() != b"an earlier log":
                raise Failure(f"a link at {what}: refused, but the files log changed")
            shown.append(f"{what}: a link, refused by name")
        elif status == 0 and link.endswith(".TXT") and not (work / link).is_symlink():
            check_success_output("dump beside " + what, out, err, b"12 files has been dumped")
            shown.append(f"{what}: a plain file, the link itself replaced")
        else:
            raise Failure(f"a link at {what}: exit status {status}, stderr {err!r}")
    shutil.rmtree(scratch / "links", ignore_errors=True)
    return "; ".join(shown)


def main():
    exe, make_image = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    linux_tool = Path(sys.argv[3]).resolve()
    scratch = Path(tempfile.mkdtemp(prefix="tessalune-wine-cli-"))
    try:
        folder = scratch / "work"
        folder.mkdir()
        check_answers(exe, folder)
        print("answers: help, version, usage errors and failures with their status and stream")

        isos = folder / "isos"
        isos.mkdir()
        subprocess.run([str(make_image), "--sample", str(isos / "SAMPLE.ISO")], check=True,
                       stdout=subprocess.DEVNULL)
        original = seven_zip_files(isos / "SAMPLE.ISO", "udf", scratch / "original-udf")
        check_list(exe, linux_tool, folder, isos)
        print("list: every file of the sample on a CR LF line of its own")
        check_drive_letter_path(exe, folder, isos)
        compare_trees(seven_zip_files(isos / "NEW_SAMPLE.ISO", "udf", scratch / "unedited-udf"),
                      original, "the unedited rebuild through 7zz -tudf")
        print("drive-letter path: dump and an unedited rebuild, the image back byte for byte")
        # Windows would write the script's NEW_sample.ISO under this file's spelling.
        (isos / "NEW_SAMPLE.ISO").unlink()

        check_script(exe, folder, isos, scratch)
        print("round_trip.cmd: dump, replace and rebuild; 7zz -tiso and -tudf read the edit")

        check_keep_lba(exe, folder, isos, scratch)
        print("rebuild --keep-lba --patch: one file moved and listed; 7zz reads both views; "
              "xdelta3 makes the new image of the patch")

        print("links in the files directory, as wine shows them: " +
              check_links(exe, folder, isos, scratch))

        check_dual_layer(exe, folder, isos, make_image, scratch)
        print("dual layer: both layers dumped and rebuilt, unedited byte for byte and edited; "
              "refused without the second layer's files directory")

        check_edits_with_old_dates(exe, scratch / "edits", make_image)
        print("a second dump: edits brought in by copy and move with their old dates refused "
              "without --overwrite; without a files log the file that differs named, the equal "
              "ones and the user's own not counted")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"command line under wine: {failure}", file=sys.stderr)
        sys.exit(1)
