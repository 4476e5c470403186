#!/usr/bin/python3
# Reads one view of an image through stock pycdlib (Debian python3-pycdlib), for the tests.
# Usage: pycdlib_view.py IMAGE iso|udf list           "LBA SIZE /PATH" per file (LBA - in udf)
#        pycdlib_view.py IMAGE iso|udf extract FOLDER every file below FOLDER
#        pycdlib_view.py IMAGE iso|udf cat /PATH      one file on standard output
# Names stay the bytes the image holds (pycdlib's path lookups take UTF-8 only), so the tree is
# walked through pycdlib's records; ISO 9660 names lose their ";1". Any refusal of pycdlib's ends
# the run with status 1.
import os
import sys

import pycdlib
from pycdlib import inode


def iso_files(image):
    folders = [(b"", image.pvd.root_directory_record())]
    while folders:
        path, record = folders.pop()
        for child in record.children:
            if child.is_dot() or child.is_dotdot():
                continue
            name = child.file_ident
            if child.is_dir():
                folders.append((path + b"/" + name, child))
            else:
                shown = name[:-2] if name.endswith(b";1") else name
                yield path + b"/" + shown, child, str(child.extent_location())


def udf_files(image):
    folders = [(b"", image.udf_root)]
    while folders:
        path, entry = folders.pop()
        for identifier in entry.fi_descs:
            if identifier.is_parent() or identifier.file_entry is None:
                continue
            name = identifier.fi
            if identifier.encoding == "utf-16_be":
                name = name.decode("utf-16_be").encode("latin-1")
            if identifier.file_entry.is_dir():
                folders.append((path + b"/" + name, identifier.file_entry))
            else:
                yield path + b"/" + name, identifier.file_entry, "-"


def write_data(record, out):
    # pycdlib 1.12 looks for the bytes a UDF entry embeds elsewhere: left empty, for the other
    # readers to judge.
    embedded = getattr(record, "icb_tag", None) is not None and record.icb_tag.flags & 7 == 3
    if record.get_data_length() == 0 or embedded:
        return
    with inode.InodeOpenData(record.inode, 2048) as (data, length):
        while length > 0:
            piece = data.read(min(length, 1 << 20))
            if not piece:
                raise IOError("the data ends early")
            out.write(piece)
            length -= len(piece)


def main():
    image_name, view, action = sys.argv[1:4]
    image = pycdlib.PyCdlib()
    image.open(image_name)
    try:
        files = iso_files(image) if view == "iso" else udf_files(image)
        if action == "list":
            for path, record, where in files:
                sys.stdout.buffer.write(
                    b"%s %d %s\n" % (where.encode(), record.get_data_length(), path))
        elif action == "extract":
            for path, record, _ in files:
                target = os.path.join(os.fsencode(sys.argv[4]), path.lstrip(b"/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    write_data(record, out)
        elif action == "cat":
            wanted = os.fsencode(sys.argv[4])
            for path, record, _ in files:
                if path == wanted:
                    write_data(record, sys.stdout.buffer)
                    break
            else:
                raise ValueError("no file %r" % wanted)
        else:
            raise ValueError("unknown action " + action)
    finally:
        image.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # pycdlib refuses an image by raising
        print("pycdlib: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        sys.exit(1)
