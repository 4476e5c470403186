#!/usr/bin/python3
# Reads one view of an image through stock pycdlib (Debian python3-pycdlib), for the tests.
# Usage: pycdlib_view.py IMAGE iso|udf list           "LBA SIZE /PATH" per file (LBA - in udf)
#        pycdlib_view.py IMAGE iso|udf extract FOLDER every file below FOLDER
#        pycdlib_view.py IMAGE iso|udf cat /PATH      one file on standard output
# ISO 9660 paths lose their ";1". Any refusal of pycdlib's ends the run with status 1.
import os
import sys

import pycdlib


def files_of(image, view):
    key = view + "_path"
    for folder, _, names in image.walk(**{key: "/"}):
        for name in names:
            path = folder.rstrip("/") + "/" + name
            shown = path[:-2] if view == "iso" and path.endswith(";1") else path
            yield path, shown


def main():
    image_name, view, action = sys.argv[1:4]
    key = view + "_path"
    image = pycdlib.PyCdlib()
    image.open(image_name)
    try:
        if action == "list":
            for path, shown in files_of(image, view):
                if view == "iso":
                    record = image.get_record(iso_path=path)
                    where = str(record.extent_location())
                else:
                    record = image.get_record(udf_path=path)
                    where = "-"
                print(where, record.get_data_length(), shown)
        elif action == "extract":
            for path, shown in files_of(image, view):
                target = os.path.join(sys.argv[4], shown.lstrip("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    image.get_file_from_iso_fp(out, **{key: path})
        elif action == "cat":
            path = sys.argv[4] + (";1" if view == "iso" else "")
            image.get_file_from_iso_fp(sys.stdout.buffer, **{key: path})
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
