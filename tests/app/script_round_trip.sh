#!/bin/sh
# A build script's use of the command line, from end to end, with no terminal attached: dump
# the sample disc, rebuild it unedited, replace and edit files, rebuild again, and read every
# new image with 7-Zip's ISO 9660 and UDF readers.
#     script_round_trip.sh TESSALUNE MAKE_IMAGE
set -eu
tool=$1
make_image=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "script round trip: $*" >&2
    exit 1
}

# One command as a script runs it: a session of its own (no controlling terminal), standard
# input from /dev/null, the two output streams kept apart. Sets status.
run() {
    status=0
    setsid -w "$tool" "$@" </dev/null >out.txt 2>err.txt || status=$?
}

expect_success() {
    [ "$status" -eq 0 ] || fail "$1: exit status $status; stderr: $(cat err.txt)"
    [ ! -s err.txt ] || fail "$1: stderr holds $(cat err.txt)"
    if grep -q "$(printf '[\f\033]')" out.txt; then
        fail "$1: a screen clear or a colour sequence went into the pipe"
    fi
    [ "$(tail -n 1 out.txt)" = "$2" ] || fail "$1: stdout ends '$(tail -n 1 out.txt)', not '$2'"
}

extract() { # VIEW IMAGE FOLDER
    7zz x "-t$1" "-o$3" "$2" >/dev/null || fail "7zz -t$1 cannot read $2"
}

mkdir isos
"$make_image" --sample isos/SAMPLE.ISO >/dev/null
extract iso isos/SAMPLE.ISO original-iso
extract udf isos/SAMPLE.ISO original-udf

run dump isos/SAMPLE.ISO
expect_success "dump" "12 files has been dumped"
diff -r original-iso isos/@SAMPLE.ISO >/dev/null || fail "the dumped files differ from the image's"

# Nothing edited: the image comes back byte for byte, both views included.
run rebuild isos/sample.iso
expect_success "unedited rebuild" "Rebuild complete!"
cmp -s isos/SAMPLE.ISO isos/NEW_sample.ISO || fail "the unedited rebuild differs from the image"
extract udf isos/NEW_sample.ISO unedited-udf
diff -r original-udf unedited-udf >/dev/null || fail "the unedited rebuild's UDF view differs"

# The edit a translator makes: one file replaced by a larger one, another shortened.
printf 'BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.01\r\nVMODE = PAL\r\n' >replacement.cnf
cp replacement.cnf isos/@SAMPLE.ISO/SYSTEM.CNF
head -c 70000 /dev/urandom >isos/@SAMPLE.ISO/README.TXT
printf 'short' >isos/@SAMPLE.ISO/DATA/MAIN.BIN

run rebuild isos/SAMPLE
expect_success "edited rebuild" "Rebuild complete!"
extract iso isos/NEW_SAMPLE.ISO edited-iso
diff -r isos/@SAMPLE.ISO edited-iso >/dev/null || fail "the edited rebuild's ISO 9660 view differs"
extract udf isos/NEW_SAMPLE.ISO edited-udf
diff -r isos/@SAMPLE.ISO edited-udf >/dev/null || fail "the edited rebuild's UDF view differs"

# The same edits with every file kept where it was while it fits: README.TXT, grown past its
# room, alone moves behind the old data, and the list beside the image names it.
run rebuild --keep-lba isos/SAMPLE
expect_success "keep-lba rebuild" "Rebuild complete!"
extract iso isos/NEW_SAMPLE.ISO kept-iso
diff -r isos/@SAMPLE.ISO kept-iso >/dev/null || fail "the keep-lba rebuild's ISO 9660 view differs"
extract udf isos/NEW_SAMPLE.ISO kept-udf
diff -r isos/@SAMPLE.ISO kept-udf >/dev/null || fail "the keep-lba rebuild's UDF view differs"
grep -q "^@SAMPLE.ISO/README.TXT moved from LBA [0-9]* to LBA [0-9]*\$" out.txt ||
    fail "keep-lba rebuild: no moved line for README.TXT in $(cat out.txt)"
printf '@SAMPLE.ISO/README.TXT %s %s\r\n' \
    "$(sed -n 's/.* from LBA \([0-9]*\) to LBA \([0-9]*\)$/\1/p' out.txt)" \
    "$(sed -n 's/.* from LBA \([0-9]*\) to LBA \([0-9]*\)$/\2/p' out.txt)" >moved.txt
cmp -s moved.txt isos/NEW_SAMPLE.ISO-MOVED.TXT || fail "the moved list is $(cat -A isos/NEW_SAMPLE.ISO-MOVED.TXT)"

# A failure leaves the complete new image of the run before untouched.
cp isos/NEW_SAMPLE.ISO before.iso
rm isos/@SAMPLE.ISO/SYSTEM.CNF
run rebuild isos/SAMPLE.ISO
[ "$status" -eq 1 ] || fail "rebuild with a file missing: exit status $status"
[ "$(cat err.txt)" = "File '@SAMPLE.ISO/SYSTEM.CNF' not found!" ] ||
    fail "rebuild with a file missing: stderr holds $(cat err.txt)"
if grep -q 'Rebuild complete!' out.txt; then
    fail "rebuild with a file missing: stdout claims success"
fi
cmp -s before.iso isos/NEW_SAMPLE.ISO || fail "the failed rebuild changed the earlier new image"
echo "script round trip: dump, unedited, edited and keep-lba rebuild, a failed rebuild; both views of 7zz agree"
