#!/usr/bin/python3
"""tessalune.exe under wine, from end to end: dump a sample image through a console, edit the
dumped files, rebuild with the output piped, and read the new image with xorriso and isoinfo
(its ISO 9660 view) and with 7zz (its UDF view).
Also the dialogue's ends on a pipe: whatever the input, the process ends with status 1 and
never waits for input that cannot come.

    /usr/bin/python3 tests/windows/end_to_end.py TESSALUNE_EXE MAKE_IMAGE

The caller has set up wine (WINEPREFIX, a running wineserver). Keys go through a
pseudo-terminal, which wine turns into a console: _getch reads nothing from a pipe. Wine's
console redraws what it shows with escape sequences of its own, so console output is only
searched for text; exact bytes are checked where the output is a pipe.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Long enough for a loaded machine; reaching it is a failure (a hang), never a measurement.
PATIENCE = 60

# An accented capital and a space in the name: the typed name must reach the file system as
# the name shown on disc, and the raised names keep the accent as it is.
DISC_NAME = "AMOSTRA Ç"
TYPED_NAME = "amostra Ç"  # found as the disc's spelling, letter case aside
RAISED_NAME = "AMOSTRA Ç"

CRLF = b"\r\n"
BANNER = b"Tessalune by Dulcemoor" + CRLF + CRLF
MENU = BANNER + b"'e' - Dump ISO Files" + CRLF + b"'r' - Rebuild ISO" + CRLF
PROMPT = b"Type the ISO filename and press Enter" + CRLF
# stdout is in text mode, as for every Windows console program: each LF goes out as CR LF.
COMPLETION = b"\x1b[32;1m" + CRLF + b"Rebuild complete!" + CRLF + b"\x1b[0m"

SAMPLE_SIZE = 68020  # the samples of res/finish.wav, behind its 44-byte header


class Failure(Exception):
    pass


def wine_command(exe, arguments=()):
    return ["wine", str(exe)] + list(arguments)


class Session:
    """One run of the tool with its input on a pseudo-terminal; stdout on the terminal too,
    or on a pipe (piped=True). Without arguments, the dialogue."""

    def __init__(self, exe, folder, piped, env=None, arguments=()):
        self.master, slave = pty.openpty()
        stdout = subprocess.PIPE if piped else slave
        self.process = subprocess.Popen(
            wine_command(exe, arguments), cwd=folder, stdin=slave, stdout=stdout, stderr=slave,
            env=env, start_new_session=True)
        os.close(slave)
        self.console = b""  # what the terminal showed
        self.piped = b""    # what went into the pipe
        self.searched_to = 0

    def _pump(self, wait):
        streams = [self.master]
        if self.process.stdout:
            streams.append(self.process.stdout)
        ready, _, _ = select.select(streams, [], [], wait)
        got_any = False
        for stream in ready:
            try:
                data = os.read(stream if stream is self.master else stream.fileno(), 65536)
            except OSError:
                data = b""
            if stream is self.master:
                self.console += data
            else:
                self.piped += data
            got_any = got_any or bool(data)
        return got_any

    def shown_text(self):
        """The console's text with wine's escape sequences and all blanks taken out."""
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", self.console)
        return re.sub(rb"\s", b"", text).decode("utf-8", "replace")

    def wait_for(self, expected, what):
        """Waits until the expected text shows on the console (str) or in the pipe (bytes)
        after everything awaited before."""
        deadline = time.monotonic() + PATIENCE
        while True:
            if isinstance(expected, bytes):
                found = self.piped.find(expected, self.searched_to)
                end = found + len(expected)
            else:
                wanted = re.sub(r"\s", "", expected)
                shown = self.shown_text()
                found = shown.find(wanted, self.searched_to)
                end = found + len(wanted)
            if found >= 0:
                self.searched_to = end
                # Keys typed before the tool is waiting for them can be lost in wine's console.
                time.sleep(0.3)
                return
            if time.monotonic() > deadline or (self.process.poll() is not None and
                                               not self._pump(0)):
                raise Failure(f"{what}: never came\nconsole: {self.shown_text()!r}\n"
                              f"pipe: {self.piped!r}")
            self._pump(0.2)

    def type(self, text):
        os.write(self.master, text.encode("utf-8"))

    def finish(self, what):
        """Waits for the end of the process and checks its exit status, 1 on every end."""
        deadline = time.monotonic() + PATIENCE
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                os.killpg(self.process.pid, 9)
                raise Failure(f"{what}: the process did not end\nconsole: {self.shown_text()!r}")
            self._pump(0.2)
        while self._pump(0):
            pass
        os.close(self.master)
        if self.process.returncode != 1:
            raise Failure(f"{what}: exit status {self.process.returncode}, expected 1")


def run_piped(exe, folder, input_bytes):
    """The tool with its input from a pipe: (exit status, output)."""
    try:
        done = subprocess.run(wine_command(exe), cwd=folder, input=input_bytes,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"input {input_bytes[:40]!r}: the process did not end")
    return done.returncode, done.stdout


def tree_files(folder):
    """Every file below folder: relative path with '/' -> bytes."""
    files = {}
    for path in Path(folder).rglob("*"):
        if path.is_file():
            files[path.relative_to(folder).as_posix()] = path.read_bytes()
    return files


def xorriso_files(image, into):
    """The ISO 9660 tree of image as xorriso reads it."""
    subprocess.run(["xorriso", "-abort_on", "FAILURE", "-osirrox", "on", "-indev", str(image),
                    "-extract", "/", str(into)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return tree_files(into)


def udf_files(image, into):
    """The UDF tree of image as 7zz reads it; 7zz refuses the whole view on one bad descriptor."""
    done = subprocess.run(["7zz", "x", "-tudf", "-o" + str(into), str(image)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0 or b"ERROR" in done.stdout or b"WARNING" in done.stdout:
        raise Failure(f"7zz cannot read the UDF view of {image.name}: {done.stdout[-400:]!r}")
    return tree_files(into)


def isoinfo_file(image, path):
    """One file of image's ISO 9660 tree as isoinfo reads it (';1' is its version)."""
    return subprocess.run(["isoinfo", "-i", str(image), "-x", "/" + path + ";1"], check=True,
                          stdout=subprocess.PIPE).stdout


def compare_trees(actual, expected, what):
    missing = sorted(set(expected) - set(actual))
    extra = sorted(set(actual) - set(expected))
    differing = sorted(p for p in set(actual) & set(expected) if actual[p] != expected[p])
    if missing or extra or differing:
        raise Failure(f"{what}: missing {missing}, unexpected {extra}, differing {differing}")


def check_pipe_ends(exe, folder):
    """On a pipe, one byte of input is a key and the end of input ends the process: at the
    menu, at a key wait and at the prompt. Lines are bounded: one too long is refused whole."""
    # The longest name formed from the typed one, the second layer's files log written aside
    # with a process number of ten digits and an attempt mark, must fit a folder entry of 255
    # bytes.
    longest = "N" * (255 - len(".ISO-LAYER1-FILELIST-LSN.TXT.4294967295-99.partial"))
    cases = [
        (b"", MENU),
        (b"x", MENU + b"Wrong option!" + CRLF),
        (b"e", MENU + BANNER + b"Dumping mode" + CRLF + PROMPT),
        # A line without its line end is still a line; the image is missing, then a key wait.
        (b"rNONE", MENU + BANNER + b"Rebuild mode" + CRLF + PROMPT +
         b"Could not to open the 'NONE.ISO' ISO file!" + CRLF),
        # The longest name that fits, and a script's CR LF line end.
        (b"e" + longest.encode() + b"\r\n", MENU + BANNER + b"Dumping mode" + CRLF + PROMPT +
         b"Could not to open the '" + longest.encode() + b".ISO' ISO file!" + CRLF),
    ]
    for input_bytes, expected in cases:
        status, output = run_piped(exe, folder, input_bytes)
        if status != 1 or output != expected:
            raise Failure(f"input {input_bytes[:40]!r}: exit status {status}, output "
                          f"{output!r}, expected {expected!r}")

    # One character more is refused, nothing is opened, and the same mode asks again.
    status, output = run_piped(exe, folder, b"e" + longest.encode() + b"N\nk\n")
    expected_tail = PROMPT + b"Could not to open the '.ISO' ISO file!" + CRLF
    if status != 1 or not output.endswith(expected_tail) or output.count(PROMPT) != 2 or \
            b"NNNN.ISO" in output:
        raise Failure(f"a {len(longest) + 1}-character name: exit status {status}, output "
                      f"{output!r}")


def check_console_going_away(exe, folder):
    """A console read that fails ends the process like the end of a pipe: at the menu and at
    the prompt, the terminal is closed under the waiting tool."""
    for key, awaited in ((None, "'r' - Rebuild ISO"), ("e", "Type the ISO filename")):
        session = Session(exe, folder, piped=False)
        session.wait_for("'r' - Rebuild ISO", "the menu")
        if key:
            session.type(key)
            session.wait_for(awaited, "the prompt")
        os.close(session.master)
        try:
            status = session.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            os.killpg(session.process.pid, 9)
            raise Failure(f"waiting at '{awaited}', the console went away: the process did "
                          "not end")
        if status != 1:
            raise Failure(f"waiting at '{awaited}', the console went away: exit status "
                          f"{status}, expected 1")


def dump_through_console(exe, folder):
    session = Session(exe, folder, piped=False)
    session.wait_for("'r' - Rebuild ISO", "the menu")
    # An arrow is one key press, though _getch gives it as two codes: were the second left
    # behind, it would answer the key wait, and the 'e' below would choose dump mode.
    session.type("\x1b[A")
    session.wait_for("Wrong option!", "the answer to an arrow key")
    session.type("e")
    session.wait_for("'r' - Rebuild ISO", "the menu after a wrong option")
    session.type("x")
    session.wait_for("Wrong option!", "the answer to 'x'")
    session.type(" ")
    session.wait_for("'r' - Rebuild ISO", "the menu after a wrong option")
    # A capital chooses as the small letter does, as with Caps Lock on.
    session.type("E")
    session.wait_for("Type the ISO filename and press Enter", "the dump prompt")
    session.type(TYPED_NAME + "\r")
    session.wait_for("files has been dumped", "the dump summary")
    # Each path is shown as it was written, the accented letter as typed. (Wine shows ANSI
    # bytes right whatever the console's output code page, so only Windows itself would show
    # the switch to the ANSI page here.)
    printed_path = re.sub(r"\s", "", f"@{RAISED_NAME}.ISO/SYSTEM.CNF")
    if printed_path not in session.shown_text():
        raise Failure(f"dump: the console never showed {printed_path}: {session.shown_text()!r}")
    session.type(" ")
    session.finish("dump")


def sound_into_file(folder, sound_capture):
    """An environment in which what wine plays through ALSA lands in sound_capture, byte for
    byte, instead of a sound card."""
    alsa_config = folder.parent / "asound.conf"
    alsa_config.write_text(
        "pcm.!default {\n"
        "    type file\n"
        "    slave.pcm { type null }\n"
        f'    file "{sound_capture}"\n'
        '    format "raw"\n'
        "}\n")
    return dict(os.environ, ALSA_CONFIG_PATH=str(alsa_config))


def rebuild_with_piped_output(exe, folder, sound_capture):
    env = sound_into_file(folder, sound_capture)
    session = Session(exe, folder, piped=True, env=env)
    session.wait_for(MENU, "the menu on the pipe")
    session.type("r")
    session.wait_for(BANNER + b"Rebuild mode" + CRLF + PROMPT, "the rebuild prompt on the pipe")
    session.type(TYPED_NAME + "\r")
    session.wait_for(COMPLETION, "the completion message")
    session.type(" ")
    session.finish("rebuild")
    if not session.piped.startswith(MENU + BANNER + b"Rebuild mode" + CRLF + PROMPT):
        raise Failure(f"rebuild: the dialogue on the pipe begins {session.piped[:200]!r}")
    # A UDF view that could not be brought up to date would be said just before the message.
    if b"UDF view" in session.piped:
        raise Failure(f"rebuild: {session.piped[-300:]!r}")
    # Nothing follows the attribute reset, not even a line end.
    if not session.piped.endswith(COMPLETION):
        raise Failure(f"rebuild: the pipe ends {session.piped[-100:]!r}")


def edit_dumped_files(files_directory):
    """Grows one file past a sector, shrinks another, fills an empty one, empties a fourth."""
    edits = {
        "README.TXT": b"Edited under wine.\r\n" * 300,
        "DATA/MAIN.BIN": b"short now",
        "DATA/EMPTY.DAT": b"no longer empty",
        "SYSTEM.CNF": b"",
    }
    for path, content in edits.items():
        target = files_directory / path
        if not target.is_file():
            raise Failure(f"the dump holds no {path}")
        target.write_bytes(content)


# The paths of make_image --windows-names, as the image holds them; each file holds its path and
# CR LF. Windows takes NUL.BIN, CON, AUX.DAT, COM1.TXT, LPT9 and PRN for devices and cuts the
# dot off TRAIL.; 0xC7 is a C with cedilla in the ANSI code page.
WINDOWS_NAMES = [b"DATA/NUL.BIN", b"DATA/CON", b"DATA/AUX.DAT", b"DATA/COM1.TXT", b"DATA/LPT9",
                 b"DATA/TRAIL.", b"PRN/INSIDE.BIN", b"MY \xc7/NAME.BIN", b"SYSTEM.CNF"]


def check_windows_names(exe, make_image, folder):
    """Dump and rebuild of an image whose names Windows keeps for devices or cuts short: each
    file exists under its own name, and the rebuild of the unedited dump is the image again."""
    folder.mkdir()
    image = folder / "NAMES.ISO"
    subprocess.run([str(make_image), "--windows-names", str(image)], check=True,
                   stdout=subprocess.DEVNULL)
    status, output = run_piped(exe, folder, b"eNAMES\r\n ")
    if status != 1 or not output.endswith(b"9 files has been dumped" + CRLF):
        raise Failure(f"dump of NAMES.ISO: exit status {status}, output {output!r}")
    # Wine keeps a Windows name on disc as its UTF-8 spelling.
    expected = {path.decode("cp1252"): path + CRLF for path in WINDOWS_NAMES}
    compare_trees(tree_files(folder / "@NAMES.ISO"), expected, "the dump of NAMES.ISO")
    status, output = run_piped(exe, folder, b"rNAMES\r\n ")
    if status != 1 or not output.endswith(COMPLETION):
        raise Failure(f"rebuild of NAMES.ISO: exit status {status}, output {output!r}")
    if (folder / "NEW_NAMES.ISO").read_bytes() != image.read_bytes():
        raise Failure("the rebuild of the unedited NAMES.ISO dump differs from the image")


def check_typed_folder(exe, make_image, folder):
    """A folder part typed at the prompt with a backslash, and a path dropped on the window in
    its quotes: the files directory, the files log and the new image lie beside the image. A
    second dump over an edited file asks first and keeps it; a file that no list line names is
    named before the completion."""
    isos = folder / "my isos"
    isos.mkdir(parents=True)
    image = isos / "GAME.ISO"
    subprocess.run([str(make_image), "--sample", str(image)], check=True,
                   stdout=subprocess.DEVNULL)
    status, output = run_piped(exe, folder, b"emy isos\\game\r\n ")
    if status != 1 or not output.endswith(b"12 files has been dumped" + CRLF):
        raise Failure(f"dump of 'my isos\\game': exit status {status}, output {output[-200:]!r}")
    beside = sorted(os.listdir(isos))
    if os.listdir(folder) != ["my isos"] or \
            beside != ["@GAME.ISO", "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"]:
        raise Failure(f"dump of 'my isos\\game': {os.listdir(folder)}, beside the image {beside}")

    system_cnf = isos / "@GAME.ISO" / "SYSTEM.CNF"
    system_cnf.write_bytes(b"edited")
    log_written = (isos / "GAME.ISO-FILELIST-LSN.TXT").stat().st_mtime
    os.utime(system_cnf, (log_written + 5, log_written + 5))
    dropped = b'"Z:' + str(image.resolve()).replace("/", "\\").encode() + b'"'
    status, output = run_piped(exe, folder, b"e" + dropped + b"\r\nn")
    if status != 1 or b"; a dump overwrites them!" not in output or \
            not output.endswith(MENU) or system_cnf.read_bytes() != b"edited":
        raise Failure(f"a second dump over an edit: exit status {status}, output "
                      f"{output[-300:]!r}")

    (isos / "@GAME.ISO" / "EXTRA.BIN").write_bytes(b"extra")
    status, output = run_piped(exe, folder, b"r" + dropped + b"\r\n ")
    warning = b"@GAME.ISO/EXTRA.BIN is not in the files log and was not added" + CRLF
    if status != 1 or not output.endswith(warning + COMPLETION) or \
            not (isos / "NEW_GAME.ISO").is_file():
        raise Failure(f"rebuild of {dropped!r}: exit status {status}, output {output[-300:]!r}")


def check_dropped_on_program(exe, make_image, scratch):
    """An image dropped on tessalune.exe is its one argument, a full Z:\\ path with spaces: the
    menu as usual, e and r work on that image without asking for its name, the files lie beside
    it although the tool started in another folder, and the tool waits for a last key before it
    ends."""
    isos = scratch / "my isos"
    started = scratch / "started here"
    isos.mkdir(parents=True)
    started.mkdir()
    image = isos / "My Game.iso"
    subprocess.run([str(make_image), "--sample", str(image)], check=True,
                   stdout=subprocess.DEVNULL)
    dropped = "Z:" + str(image.resolve()).replace("/", "\\")

    session = Session(exe, started, piped=False, arguments=[dropped])
    session.wait_for("'r' - Rebuild ISO", "the menu for a dropped image")
    session.type("x")
    session.wait_for("Wrong option!", "the answer to 'x' for a dropped image")
    session.type(" ")
    session.wait_for("'r' - Rebuild ISO", "the menu after a wrong option")
    session.type("E")
    session.wait_for("Dumping mode", "the dump of the dropped image")
    session.wait_for("12 files has been dumped", "the dump summary of the dropped image")
    if re.sub(r"\s", "", "Type the ISO filename") in session.shown_text():
        raise Failure(f"dropped image: a name was asked for: {session.shown_text()!r}")
    if "@MYGAME.ISO/SYSTEM.CNF" not in session.shown_text():
        raise Failure(f"dropped image: no path line of @MY GAME.ISO: {session.shown_text()!r}")
    # Were there no key wait, the process would have ended by now.
    time.sleep(1)
    if session.process.poll() is not None:
        raise Failure("dropped image: the dump ended without its last key wait")
    session.type(" ")
    session.finish("dump of the dropped image")

    env = sound_into_file(isos, scratch / "dropped-sound.raw")
    session = Session(exe, started, piped=True, env=env, arguments=[dropped])
    session.wait_for(MENU, "the menu for a dropped image on the pipe")
    session.type("r")
    session.wait_for(COMPLETION, "the completion for the dropped image")
    time.sleep(1)
    if session.process.poll() is not None:
        raise Failure("dropped image: the rebuild ended without its last key wait")
    session.type(" ")
    session.finish("rebuild of the dropped image")
    begins = MENU + BANNER + b"Rebuild mode" + CRLF + b"@MY GAME.ISO/"
    if not session.piped.startswith(begins) or PROMPT in session.piped or \
            not session.piped.endswith(COMPLETION):
        raise Failure(f"rebuild of the dropped image: the pipe holds {session.piped!r}")

    beside = sorted(os.listdir(isos))
    expected = ["@MY GAME.ISO", "MY GAME.ISO-FILELIST-LSN.TXT", "My Game.iso", "NEW_My Game.ISO"]
    if os.listdir(started) or beside != expected:
        raise Failure(f"dropped image: started in {os.listdir(started)}, beside it {beside}")
    if (isos / "NEW_My Game.ISO").read_bytes() != image.read_bytes():
        raise Failure("dropped image: the unedited rebuild differs from the image")


def main():
    exe, make_image = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    scratch = Path(tempfile.mkdtemp(prefix="tessalune-wine-"))
    try:
        folder = scratch / "work"
        folder.mkdir()
        check_pipe_ends(exe, folder)
        check_console_going_away(exe, folder)
        print("input ends: exit status 1 when a pipe ends or the console goes away")

        image = folder / (DISC_NAME + ".ISO")
        subprocess.run([str(make_image), "--sample", str(image)], check=True,
                       stdout=subprocess.DEVNULL)
        original = xorriso_files(image, scratch / "original")

        dump_through_console(exe, folder)
        files_directory = folder / ("@" + RAISED_NAME + ".ISO")
        files_log = folder / (RAISED_NAME + ".ISO-FILELIST-LSN.TXT")
        if not files_log.is_file():
            raise Failure(f"no files log {files_log.name}: {sorted(os.listdir(folder))}")
        compare_trees(tree_files(files_directory), original, "the dumped files")
        print(f"dump: {len(original)} files as xorriso reads them, typed '{TYPED_NAME}'")

        edit_dumped_files(files_directory)
        edited = tree_files(files_directory)
        sound_capture = scratch / "played.raw"
        rebuild_with_piped_output(exe, folder, sound_capture)

        new_image = folder / ("NEW_" + TYPED_NAME + ".ISO")
        if not new_image.is_file():
            raise Failure(f"no new image {new_image.name}: {sorted(os.listdir(folder))}")
        compare_trees(xorriso_files(new_image, scratch / "rebuilt"), edited,
                      "the new image through xorriso")
        for path in ("README.TXT", "DATA/MAIN.BIN", "DATA/EMPTY.DAT", "SYSTEM.CNF"):
            if isoinfo_file(new_image, path) != edited[path]:
                raise Failure(f"the new image through isoinfo: {path} differs from the edit")
        compare_trees(udf_files(new_image, scratch / "rebuilt-udf"), edited,
                      "the new image's UDF view through 7zz")
        print("rebuild: the new image holds the edits, as xorriso, isoinfo and 7zz read it")

        wave = (Path(__file__).resolve().parents[2] / "res" / "finish.wav").read_bytes()
        # The canonical form: "fmt " of 16 bytes, then "data" with its size at 40.
        if wave[36:40] != b"data":
            raise Failure("res/finish.wav: no data chunk at byte 36")
        samples = wave[44:44 + int.from_bytes(wave[40:44], "little")]
        played = sound_capture.read_bytes() if sound_capture.exists() else b""
        if len(samples) != SAMPLE_SIZE or played != samples:
            raise Failure(f"the completion sound: {len(played)} bytes played, "
                          f"{len(samples)} in the resource, equal: {played == samples}")
        print(f"completion: the exact message on the pipe, {SAMPLE_SIZE} samples played")

        check_windows_names(exe, make_image, scratch / "names")
        print("names: NUL.BIN, CON, COM1.TXT, a trailing dot and a byte of 0xC7 dumped under "
              "their own names and rebuilt into the same image")

        check_typed_folder(exe, make_image, scratch / "typed")
        print("typed folder: a folder part and a quoted path lead beside the image; a dump over "
              "an edit asks first; an unlisted file is named")

        check_dropped_on_program(exe, make_image, scratch / "dropped")
        print("dropped on the program: dump and rebuild of a Z:\\ path with spaces through the "
              "menu, no name asked, beside the image, a last key before the end")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"end to end under wine: {failure}", file=sys.stderr)
        sys.exit(1)
