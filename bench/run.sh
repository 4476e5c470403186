#!/usr/bin/env bash
# Times dump and rebuild side by side with what a user would run instead, on the same images.
# By hand only, never in CI. Usage: bench/run.sh [WORK_FOLDER [RUNS [PART]]]
#   WORK_FOLDER  where the images, copies and build go (default /tmp/tessalune-bench); needs
#                about 12 GiB free
#   RUNS         measured runs per command, after one warming run (default 3); the best counts
#   PART         all (default); dump or rebuild: only those rows; keep-lba: only the dump of
#                BIG.ISO and the keep-LBA rows; patch: only the dump of BIG.ISO and the rows
#                of rebuild --patch; dual-layer: only the rows of DUAL.ISO; report: only list
#                and check of HUGE.ISO; cow: BIG.ISO dumped and rebuilt on loop-mounted XFS
#                (reflink) and btrfs, each in a sparse file of 8 GiB under WORK_FOLDER, beside
#                the same rows in WORK_FOLDER itself (needs root)
# The figures are printed as a table and kept in WORK_FOLDER/results.txt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-/tmp/tessalune-bench}" && cd "${1:-/tmp/tessalune-bench}" && pwd)
runs=${2:-3}
part=${3:-all}
results="$work/results.txt"

# Bench-only tools, installed when missing and root.
need=()
command -v 7zz >/dev/null || need+=(7zip)
command -v xorriso >/dev/null || need+=(xorriso)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v genisoimage >/dev/null || need+=(genisoimage)
[ -x /usr/bin/time ] || need+=(time)
command -v xdelta3 >/dev/null || need+=(xdelta3)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench: install these first: ${need[*]}" >&2
        exit 1
    fi
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

echo "== building"
"$top/tools/setup.sh" build
cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALUNE_TESTS=OFF \
    >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target tessalune make_image patch_check >/dev/null
tool="$work/build/bin/tessalune"
make_image="$work/build/bin/make_image"
patch_check="$work/build/bin/patch_check"

# Random-ish bytes, so that no layer below can shortcut zeros or repeats.
fill_random() { # FILE BYTES
    head -c "$2" /dev/urandom >"$1"
}

# BIG: a hundred files of 10 MiB (1000 MiB), in four folders.
if [ ! -f "$work/BIG.ISO" ]; then
    echo "== making BIG.ISO"
    rm -rf "$work/big"
    for folder in 0 1 2 3; do
        mkdir -p "$work/big/DATA$folder"
        for i in $(seq -w 0 24); do
            fill_random "$work/big/DATA$folder/F$i.BIN" $((10 * 1024 * 1024))
        done
    done
    "$make_image" "$work/big" "$work/BIG.ISO"
fi
# SMALL: ten thousand files of 1 KiB, a hundred in each of a hundred folders.
if { [ "$part" = all ] || [ "$part" = dump ]; } && [ ! -f "$work/SMALL.ISO" ]; then
    echo "== making SMALL.ISO"
    rm -rf "$work/small"
    for folder in $(seq -w 0 99); do
        mkdir -p "$work/small/D$folder"
        head -c $((100 * 1024)) /dev/urandom | split -b 1024 -a 3 -d --additional-suffix=.DAT \
            - "$work/small/D$folder/F"
    done
    "$make_image" "$work/small" "$work/SMALL.ISO"
fi

# Many small files: COUNT files of SIZE bytes into FOLDER, named F00000.DAT on.
fill_folder() { # FOLDER COUNT SIZE
    mkdir -p "$1"
    head -c $(($2 * $3)) /dev/urandom | split -b "$3" -a 5 -d --additional-suffix=.DAT - "$1/F"
}
# The walk's own cost, from one large folder to deep chains: the time must grow linearly with
# the number of files (ONE40K against ONE10K).
make_walk_image() { # NAME: the image NAME.ISO from the folder $work/name
    local name=$1 folder i level path
    folder="$work/$(echo "$name" | tr 'A-Z' 'a-z')"
    # Each PART makes only the images its rows read: dump all of them, rebuild ONE40K and
    # HUGE, report HUGE.
    if [ -f "$work/$name.ISO" ] || { [ "$part" != all ] && [ "$part" != dump ] &&
        [ "$part" != rebuild ] && [ "$part" != report ]; } ||
        { [ "$part" = rebuild ] && [ "$name" != ONE40K ] && [ "$name" != HUGE ]; } ||
        { [ "$part" = report ] && [ "$name" != HUGE ]; }; then
        return
    fi
    echo "== making $name.ISO"
    rm -rf "$folder"
    case $name in
    ONE10K) fill_folder "$folder/ONE" 10000 100 ;;
    ONE40K) fill_folder "$folder/ONE" 40000 100 ;;
    FOLDERS) for i in $(seq -w 0 999); do fill_folder "$folder/D$i" 20 100; done ;;
    CHAIN)
        # Eight levels, the root's included, 500 files on each.
        path=$folder
        for level in 1 2 3 4 5 6 7 8; do
            fill_folder "$path" 500 100
            path="$path/L$level"
        done
        ;;
    HUGE) for i in $(seq -w 0 999); do fill_folder "$folder/D$i" 100 1024; done ;;
    esac
    "$make_image" "$folder" "$work/$name.ISO"
}
walk_images=(ONE10K ONE40K FOLDERS CHAIN HUGE)
# Large files, many small ones in one folder, and many in many folders.
rebuild_images=(BIG ONE40K HUGE)
for name in "${walk_images[@]}"; do
    make_walk_image "$name"
done

# Commands compared with each other form a group: add LABEL SETUP COMMAND for each, then
# measure_group. COMMAND is a shell line run in $run_dir, SETUP (untimed) before each run of
# it. The group's commands take turns, one warming round and then $runs measured rounds, so
# that a slow spell of the machine falls on all of them alike; the best wall time and the
# highest peak RSS of each count.
declare -A best_time peak_rss
group_labels=()
group_setups=()
group_commands=()
add() {
    group_labels+=("$1")
    group_setups+=("$2")
    group_commands+=("$3")
}
measure_group() {
    local round i label start end seconds rss
    for label in "${group_labels[@]}"; do
        best_time[$label]=""
        peak_rss[$label]=0
    done
    for ((round = 0; round <= runs; round++)); do
        for i in "${!group_labels[@]}"; do
            label=${group_labels[$i]}
            # Every run starts with the previous one's output gone and written back, so that
            # no run pays for another's writeback.
            (cd "$run_dir" && eval "${group_setups[$i]}") && sync
            start=$EPOCHREALTIME
            (cd "$run_dir" && eval "${group_commands[$i]}") >/dev/null 2>&1 || true
            end=$EPOCHREALTIME
            # The last line: /usr/bin/time puts a note about the exit status before it.
            rss=$(tail -n 1 "$work/rss" 2>/dev/null || true)
            rm -f "$work/rss"
            if ! [[ "$rss" =~ ^[0-9]+$ ]]; then
                echo "bench: no peak RSS for '$label'" >&2
                exit 1
            fi
            [ "$round" -eq 0 ] && continue
            seconds=$(echo "$end - $start" | bc -l)
            if [ -z "${best_time[$label]}" ] ||
                [ "$(echo "$seconds < ${best_time[$label]}" | bc -l)" -eq 1 ]; then
                best_time[$label]=$seconds
            fi
            [ "$rss" -gt "${peak_rss[$label]}" ] && peak_rss[$label]=$rss
        done
    done
    for label in "${group_labels[@]}"; do
        printf '   %-34s %8.3f s %8.1f MiB\n' "$label" "${best_time[$label]}" \
            "$(echo "${peak_rss[$label]} / 1024" | bc -l)"
    done
    group_labels_kept=("${group_labels[@]}")
    group_setups_kept=("${group_setups[@]}")
    group_commands_kept=("${group_commands[@]}")
    group_labels=()
    group_setups=()
    group_commands=()
}
# /usr/bin/time's peak RSS of the command it runs, written where measure_group reads it.
timed="/usr/bin/time -f %M -o $work/rss"

ratio() { # A B: A / B
    echo "scale=3; ${best_time[$1]} / ${best_time[$2]}" | bc -l
}
verdict() { # TEXT CONDITION
    if [ "$(echo "$2" | bc -l)" -eq 1 ]; then echo "   met:    $1"; else echo "   MISSED: $1"; fi
}

dump_bench() { # NAME (BIG or SMALL)
    local name=$1 image="$work/$1.ISO" folder
    run_dir="$work/run-$name"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    ln -s "$image" "$run_dir/$name.ISO"
    echo "== dump $name.ISO ($(du -h --apparent-size "$image" | cut -f1))"
    add "$name tessalune dump" "rm -rf @$name.ISO $name.ISO-FILELIST-LSN.TXT" \
        "printf 'e$name\n\n' | $timed $tool"
    add "$name 7zz x -tiso" "rm -rf out" "$timed 7zz x -tiso -y -oout $image"
    add "$name xorriso -extract" "rm -rf out" \
        "$timed xorriso -osirrox on -indev $image -extract / out"
    add "$name bsdtar -xf" "rm -rf out && mkdir out" "$timed bsdtar -xf $image -C out"
    measure_group
    rm -rf "$run_dir/out"
    # The last dump stays, and must be whole: every file as it went into the image.
    folder=$(echo "$name" | tr 'A-Z' 'a-z')
    if diff -r "$work/$folder" "$run_dir/@$name.ISO" >/dev/null; then
        echo "   the dump matches the folder the image was made from"
    else
        echo "   THE DUMP DIFFERS from the folder the image was made from"
    fi
}

# Rebuilds of the images dump_bench dumped; one that was not dumped in this run is dumped once,
# untimed. The floor is cat of the listed files in the log's order into one file, through xargs
# (a shell line cannot hold 100,000 paths).
rebuild_bench() { # NAME
    local name=$1 image="$work/$1.ISO" paths
    run_dir="$work/run-$name"
    if [ ! -f "$run_dir/$name.ISO-FILELIST-LSN.TXT" ]; then
        rm -rf "$run_dir"
        mkdir -p "$run_dir"
        ln -s "$image" "$run_dir/$name.ISO"
        (cd "$run_dir" && printf 'e%s\n\n' "$name" | "$tool" >/dev/null) || true
    fi
    paths="$run_dir/PATHS.TXT"
    sed -n 's/^|[-0-9]*||\(.*\)|\r$/\1/p' "$run_dir/$name.ISO-FILELIST-LSN.TXT" | tr '\n' '\0' >"$paths"
    echo "== rebuild $name.ISO ($(tr -cd '\0' <"$paths" | wc -c) files)"
    add "$name rebuild, nothing edited" "rm -f NEW_$name.ISO" "printf 'r$name\n\n' | $timed $tool"
    add "$name cat of the files" "rm -f CAT.BIN" "$timed xargs -0 cat <$paths >CAT.BIN"
    # The rebuild forces its image onto the disc before it takes its name; cat does not wait for
    # the disc at all. The same cat with the same wait, as a second floor.
    add "$name cat, synced" "rm -f CAT.BIN" \
        "$timed sh -c 'xargs -0 cat <$paths >CAT.BIN && sync CAT.BIN'"
    if [ "$name" = BIG ]; then
        add "genisoimage -udf" "rm -f GEN.ISO" "$timed genisoimage -quiet -udf -o GEN.ISO @BIG.ISO"
        add "xorriso -as mkisofs" "rm -f XOR.ISO" \
            "$timed xorriso -as mkisofs -quiet -o XOR.ISO @BIG.ISO"
    fi
    measure_group
    if cmp -s "$image" "$run_dir/NEW_$name.ISO"; then
        echo "   the new image equals the old one"
    else
        echo "   the new image differs from the old one ($(stat -c %s "$run_dir/NEW_$name.ISO") bytes)"
    fi
    if [ "$name" = BIG ]; then
        # One file grows by 5000 bytes: every file behind it moves. The dump is made again
        # before the next run, so the grown file does not stay.
        head -c 5000 /dev/urandom >>"$run_dir/$(tr '\0' '\n' <"$paths" | head -n 1)"
        add "BIG rebuild, one file grown" "rm -f NEW_BIG.ISO" "printf 'rBIG\n\n' | $timed $tool"
        add "BIG cat, one file grown" "rm -f CAT.BIN" "$timed xargs -0 cat <$paths >CAT.BIN"
        measure_group
        rm -f "$run_dir/BIG.ISO-FILELIST-LSN.TXT"
    fi
    rm -f "$run_dir"/{NEW_$name.ISO,CAT.BIN,GEN.ISO,XOR.ISO}
}

# A patch of OLD to NEW as a translator would ship it: xdelta3 without secondary compression.
patch_size() { # OLD NEW
    xdelta3 -e -S none -f -s "$1" "$2" "$work/patch.xdelta" && stat -c %s "$work/patch.xdelta"
    rm -f "$work/patch.xdelta"
}

# The keep-LBA rebuild against the packed one and against a copy of the image, after an edit in
# place (same size, as a translated text often is) and after a file grew by 5000 bytes (BIG's
# files fill their sectors, so it no longer fits its room and moves; in the packed rebuild every
# file behind it moves).
keep_lba_bench() {
    local paths edited edit kept packed
    run_dir="$work/run-BIG"
    (cd "$run_dir" && rm -rf @BIG.ISO BIG.ISO-FILELIST-LSN.TXT && "$tool" dump BIG.ISO >/dev/null)
    mapfile -t paths < <(sed -n 's/^|[-0-9]*||\(.*\)|\r$/\1/p' "$run_dir/BIG.ISO-FILELIST-LSN.TXT")
    edited=${paths[$((${#paths[@]} / 2))]}
    for edit in "in place" "grown"; do
        if [ "$edit" = "in place" ]; then
            head -c 4096 /dev/urandom |
                dd of="$run_dir/$edited" bs=4096 seek=100 conv=notrunc status=none
        else
            head -c 5000 /dev/urandom >>"$run_dir/$edited"
        fi
        echo "== rebuild BIG.ISO with $edited $edit"
        add "keep-lba rebuild, $edit" "rm -f NEW_BIG.ISO NEW_BIG.ISO-MOVED.TXT" \
            "$timed $tool rebuild --keep-lba BIG.ISO"
        add "rebuild, $edit" "rm -f NEW_BIG.ISO" "$timed $tool rebuild BIG.ISO"
        add "cp of the image, $edit" "rm -f COPY.ISO" "$timed cp BIG.ISO COPY.ISO"
        measure_group
        (cd "$run_dir" && "$tool" rebuild --keep-lba BIG.ISO >/dev/null)
        kept=$(patch_size "$work/BIG.ISO" "$run_dir/NEW_BIG.ISO")
        echo "   moved: $(wc -l <"$run_dir/NEW_BIG.ISO-MOVED.TXT") file(s);" \
            "new image $(stat -c %s "$run_dir/NEW_BIG.ISO") bytes, old $(stat -c %s "$work/BIG.ISO")"
        (cd "$run_dir" && "$tool" rebuild BIG.ISO >/dev/null)
        packed=$(patch_size "$work/BIG.ISO" "$run_dir/NEW_BIG.ISO")
        echo "   xdelta3 -e -S none, old to new: keep-lba $kept bytes, packed $packed bytes"
        echo "   keep-lba / packed: $(ratio "keep-lba rebuild, $edit" "rebuild, $edit")," \
            "/ cp: $(ratio "keep-lba rebuild, $edit" "cp of the image, $edit")"
    done
    rm -f "$run_dir"/{NEW_BIG.ISO,NEW_BIG.ISO-MOVED.TXT,COPY.ISO}
}

# rebuild --patch on BIG.ISO against the rebuild without it and against xdelta3 -e -9 -S none
# of the same old and new images, with its default source window and with one as large as the
# image (-B): the time and peak memory of each, the patch sizes, and whether xdelta3 -d turns the
# old image into the new one with our patch, and the time of the rebuild's own check of its patch
# (bench/patch_check, the same decoding and comparison). Each edit starts from a fresh dump and touches the
# file halfway down the log; BIG's files fill their last sectors, so a file that grows no longer
# fits its room and a keep-LBA rebuild moves it behind the old data, about 500 MiB away.
patch_bench() {
    local paths edited edit layout options ours default whole best image_size
    run_dir="$work/run-BIG"
    image_size=$(stat -c %s "$work/BIG.ISO")
    for edit in "nothing edited" "4 KiB in place" "100 bytes inserted" "grown by 5000 bytes" \
        "replaced by new bytes"; do
        (cd "$run_dir" && rm -rf @BIG.ISO BIG.ISO-FILELIST-LSN.TXT && "$tool" dump BIG.ISO >/dev/null)
        mapfile -t paths < <(sed -n 's/^|[-0-9]*||\(.*\)|\r$/\1/p' "$run_dir/BIG.ISO-FILELIST-LSN.TXT")
        edited="$run_dir/${paths[$((${#paths[@]} / 2))]}"
        case $edit in
        "4 KiB in place")
            head -c 4096 /dev/urandom | dd of="$edited" bs=4096 seek=100 conv=notrunc status=none
            ;;
        "100 bytes inserted")
            { head -c 5242880 "$edited" && head -c 100 /dev/urandom && tail -c +5242881 "$edited"; } \
                >"$work/inserted.bin"
            mv "$work/inserted.bin" "$edited"
            ;;
        "grown by 5000 bytes") head -c 5000 /dev/urandom >>"$edited" ;;
        "replaced by new bytes") fill_random "$edited" "$(stat -c %s "$edited")" ;;
        esac
        for layout in packed keep-lba; do
            options=""
            [ "$layout" = keep-lba ] && options="--keep-lba "
            echo "== BIG.ISO, $layout, $edit"
            (cd "$run_dir" && "$tool" rebuild $options--patch BIG.ISO >/dev/null)
            cp "$run_dir/NEW_BIG.ISO.xdelta" "$work/ours.xdelta"
            add "$layout --patch, $edit" "rm -f NEW_BIG.ISO NEW_BIG.ISO.xdelta NEW_BIG.ISO-MOVED.TXT" \
                "$timed $tool rebuild $options--patch BIG.ISO"
            add "$layout, $edit" "rm -f NEW_BIG.ISO NEW_BIG.ISO.xdelta NEW_BIG.ISO-MOVED.TXT" \
                "$timed $tool rebuild ${options}BIG.ISO"
            measure_group
            # The new image stays for xdelta3, from the last rebuild without --patch: the same
            # bytes as with it.
            add "$layout xdelta3 -e -9, $edit" "rm -f X.VCD" \
                "$timed xdelta3 -e -9 -S none -f -s BIG.ISO NEW_BIG.ISO X.VCD"
            add "$layout xdelta3 -e -9 -B, $edit" "rm -f XB.VCD" \
                "$timed xdelta3 -e -9 -S none -f -B $image_size -s BIG.ISO NEW_BIG.ISO XB.VCD"
            # The check that rebuild --patch makes of its patch before it completes, alone.
            add "$layout patch check, $edit" "true" \
                "$timed $patch_check BIG.ISO $work/ours.xdelta NEW_BIG.ISO"
            measure_group
            ours=$(stat -c %s "$work/ours.xdelta")
            default=$(stat -c %s "$run_dir/X.VCD")
            whole=$(stat -c %s "$run_dir/XB.VCD")
            best=$((default < whole ? default : whole))
            echo "   patch: ours $ours bytes; xdelta3 -e -9 -S none $default bytes, with -B" \
                "$whole bytes; new image $(stat -c %s "$run_dir/NEW_BIG.ISO") bytes"
            if xdelta3 -d -f -s "$work/BIG.ISO" "$work/ours.xdelta" "$run_dir/OUT.ISO" &&
                cmp -s "$run_dir/OUT.ISO" "$run_dir/NEW_BIG.ISO"; then
                echo "   xdelta3 -d of our patch gives the new image byte for byte"
            else
                echo "   XDELTA3 -d OF OUR PATCH GIVES ANOTHER IMAGE"
            fi
            if (cd "$run_dir" && "$patch_check" BIG.ISO "$work/ours.xdelta" NEW_BIG.ISO); then
                echo "   the rebuild's check of our patch finds the new image"
            else
                echo "   THE REBUILD'S CHECK OF OUR PATCH FINDS ANOTHER IMAGE"
            fi
            verdict "ours at most 1.25 times xdelta3's best plus 4 KiB" \
                "$ours <= 1.25 * $best + 4096"
            if [ "$whole" -lt "$default" ] && [ $((default / whole)) -ge 10 ]; then
                verdict "ours far below xdelta3's default window (a tenth at most)" \
                    "$ours * 10 <= $default"
            fi
            echo "   --patch / without: $(ratio "$layout --patch, $edit" "$layout, $edit")"
            echo "   its check / --patch: $(ratio "$layout patch check, $edit" "$layout --patch, $edit")"
            rm -f "$run_dir"/{NEW_BIG.ISO,NEW_BIG.ISO.xdelta,NEW_BIG.ISO-MOVED.TXT,X.VCD,XB.VCD,OUT.ISO}
        done
    done
    rm -f "$work/ours.xdelta"
    rm -f "$run_dir/BIG.ISO-FILELIST-LSN.TXT"
}

# DUAL: a dual-layer image of about 1.5 GiB, 75 files of 10 MiB on each layer. A general tool
# reads the first layer only, so its user cuts the second out at (L - 16) x 2048 bytes and
# extracts each; the floor of a rebuild is cat of both logs' files.
dual_layer_bench() {
    local image="$work/DUAL.ISO" layer_break paths
    if [ ! -f "$image" ]; then
        echo "== making DUAL.ISO"
        rm -rf "$work/dual0" "$work/dual1"
        for layer in 0 1; do
            for folder in 0 1 2; do
                mkdir -p "$work/dual$layer/DATA$folder"
                for i in $(seq -w 0 24); do
                    fill_random "$work/dual$layer/DATA$folder/F$i.BIN" $((10 * 1024 * 1024))
                done
            done
        done
        "$make_image" "$work/dual0" "$image" --second-layer "$work/dual1"
    fi
    layer_break=$(od -An -tu4 -j 32848 -N4 "$image" | tr -d ' ')
    run_dir="$work/run-DUAL"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    ln -s "$image" "$run_dir/DUAL.ISO"
    echo "== dual-layer DUAL.ISO ($(du -h --apparent-size "$image" | cut -f1), layer break $layer_break)"
    add "DUAL tessalune dump" "rm -rf @DUAL.ISO @DUAL.ISO-LAYER1 DUAL.ISO-*FILELIST-LSN.TXT" \
        "$timed $tool dump DUAL.ISO"
    add "DUAL cut + 7zz x of each layer" "rm -rf out0 out1 LAYER1.ISO" \
        "tail -c +$(((layer_break - 16) * 2048 + 1)) DUAL.ISO >LAYER1.ISO && $timed 7zz x -tiso -y -oout0 DUAL.ISO && 7zz x -tiso -y -oout1 LAYER1.ISO"
    measure_group
    rm -rf "$run_dir"/{out0,out1,LAYER1.ISO}
    if diff -r "$work/dual0" "$run_dir/@DUAL.ISO" >/dev/null &&
        diff -r "$work/dual1" "$run_dir/@DUAL.ISO-LAYER1" >/dev/null; then
        echo "   both layers' dumps match the folders the image was made from"
    else
        echo "   THE DUMP DIFFERS from the folders the image was made from"
    fi
    paths="$run_dir/PATHS.TXT"
    sed -n 's/^|[-0-9]*||\(.*\)|\r$/\1/p' "$run_dir/DUAL.ISO-FILELIST-LSN.TXT" \
        "$run_dir/DUAL.ISO-LAYER1-FILELIST-LSN.TXT" | tr '\n' '\0' >"$paths"
    add "DUAL rebuild, nothing edited" "rm -f NEW_DUAL.ISO" "$timed $tool rebuild DUAL.ISO"
    add "DUAL cat of both layers' files" "rm -f CAT.BIN" "$timed xargs -0 cat <$paths >CAT.BIN"
    add "DUAL keep-lba rebuild, nothing edited" "rm -f NEW_DUAL.ISO NEW_DUAL.ISO-MOVED.TXT" \
        "$timed $tool rebuild --keep-lba DUAL.ISO"
    add "DUAL cp of the image" "rm -f COPY.ISO" "$timed cp DUAL.ISO COPY.ISO"
    measure_group
    (cd "$run_dir" && "$tool" rebuild DUAL.ISO >/dev/null)
    if cmp -s "$image" "$run_dir/NEW_DUAL.ISO"; then
        echo "   the new image equals the old one"
    else
        echo "   the new image differs from the old one"
    fi
    echo "   rebuild / cat: $(ratio "DUAL rebuild, nothing edited" "DUAL cat of both layers' files")," \
        "dump / cut + 7zz: $(ratio "DUAL tessalune dump" "DUAL cut + 7zz x of each layer")," \
        "keep-lba / cp: $(ratio "DUAL keep-lba rebuild, nothing edited" "DUAL cp of the image")"
    rm -f "$run_dir"/{NEW_DUAL.ISO,NEW_DUAL.ISO-MOVED.TXT,CAT.BIN,COPY.ISO}
}

# list and check read structures only: on the image of 100,000 files against the listings a
# user would otherwise read (isoinfo's and 7zz's, which read structures only too).
report_bench() {
    local image="$work/HUGE.ISO"
    run_dir="$work/run-HUGE-report"
    rm -rf "$run_dir"
    mkdir -p "$run_dir"
    ln -s "$image" "$run_dir/HUGE.ISO"
    echo "== list and check of HUGE.ISO (100,000 files)"
    add "HUGE tessalune list" "true" "$timed $tool list HUGE.ISO >LIST.TXT"
    add "HUGE tessalune check" "true" "$timed $tool check HUGE.ISO >CHECK.TXT"
    add "HUGE isoinfo -l" "true" "$timed isoinfo -l -i HUGE.ISO >ISOINFO.TXT"
    add "HUGE 7zz l -tiso" "true" "$timed 7zz l -tiso HUGE.ISO >7ZZ.TXT"
    add "HUGE 7zz l -tudf" "true" "$timed 7zz l -tudf HUGE.ISO >7ZZUDF.TXT"
    measure_group
    echo "   list lines: $(($(wc -l <"$run_dir/LIST.TXT") - 1)) files;" \
        "check: $(tail -n 1 "$run_dir/CHECK.TXT")"
    echo "   list / isoinfo -l: $(ratio "HUGE tessalune list" "HUGE isoinfo -l")," \
        "check / 7zz l -tudf: $(ratio "HUGE tessalune check" "HUGE 7zz l -tudf")"
    rm -rf "$run_dir"
}

# Used bytes of the file system that holds FOLDER, once everything is written back.
used_bytes() { # FOLDER
    sync
    df -B1 --output=used "$1" | tail -n 1 | tr -d ' '
}

# On a file system that shares blocks between files (KIND xfs or btrfs, made in a sparse file
# and loop-mounted) or on the work folder's own (KIND disc): a keep-LBA rebuild after 4 KiB
# changed in one file against a copy of the image that shares nothing, the packed rebuild after
# the same edit, and the dump against 7zz; each with the disc space it takes.
cow_bench() { # KIND
    local kind=$1 top paths edited label i before after clean
    declare -gA space_used
    if [ "$kind" = disc ]; then
        top="$work/cow-disc"
        rm -rf "$top"
        mkdir -p "$top"
    else
        top="$work/cow-$kind"
        umount "$top" 2>/dev/null || true
        rm -f "$work/cow-$kind.img"
        mkdir -p "$top"
        truncate -s 8G "$work/cow-$kind.img"
        if [ "$kind" = xfs ]; then
            mkfs.xfs -q -m reflink=1 "$work/cow-$kind.img"
        else
            mkfs.btrfs -q "$work/cow-$kind.img"
        fi
        mount -o loop "$work/cow-$kind.img" "$top"
    fi
    echo "== $kind: $(df --output=fstype "$top" | tail -n 1), BIG.ISO with 4 KiB changed in one file"
    mkdir -p "$top/run" "$top/dump"
    cp --reflink=never "$work/BIG.ISO" "$top/run/BIG.ISO"
    ln -s ../run/BIG.ISO "$top/dump/BIG.ISO"
    run_dir="$top/run"
    (cd "$run_dir" && "$tool" dump BIG.ISO >/dev/null)
    mapfile -t paths < <(sed -n 's/^|[-0-9]*||\(.*\)|\r$/\1/p' "$run_dir/BIG.ISO-FILELIST-LSN.TXT")
    edited=${paths[$((${#paths[@]} / 2))]}
    head -c 4096 /dev/zero | tr '\0' 'x' |
        dd of="$run_dir/$edited" bs=4096 seek=100 conv=notrunc status=none
    # Every run starts with every output gone: the space of each is its own.
    clean="rm -rf NEW_BIG.ISO NEW_BIG.ISO-MOVED.TXT COPY.ISO ../dump/@BIG.ISO ../dump/out"
    clean+=" ../dump/BIG.ISO-FILELIST-LSN.TXT"
    add "$kind keep-lba rebuild" "$clean" "$timed $tool rebuild --keep-lba BIG.ISO"
    add "$kind cp --reflink=never" "$clean" "$timed cp --reflink=never BIG.ISO COPY.ISO"
    add "$kind packed rebuild" "$clean" "$timed $tool rebuild BIG.ISO"
    add "$kind dump" "$clean" "cd ../dump && $timed $tool dump BIG.ISO"
    add "$kind 7zz x -tiso" "$clean" "cd ../dump && $timed 7zz x -tiso -y -oout BIG.ISO"
    measure_group
    # What each leaves on the disc: its last run's output removed, then one run more.
    for i in 0 1 2 3 4; do
        label=${group_labels_kept[$i]}
        (cd "$run_dir" && eval "${group_setups_kept[$i]}")
        before=$(used_bytes "$top")
        (cd "$run_dir" && eval "${group_commands_kept[$i]}") >/dev/null 2>&1 || true
        rm -f "$work/rss"
        after=$(used_bytes "$top")
        space_used[$label]=$((after - before))
        (cd "$run_dir" && eval "$clean")
        printf '   %-34s %8.1f MiB more used\n' "$label" "$(echo "($after - $before) / 1048576" | bc -l)"
    done
    (cd "$run_dir" && "$tool" rebuild --keep-lba BIG.ISO >/dev/null)
    # The same edit on every file system: the same new image, whatever wrote it.
    echo "   keep-lba new image: sha256 $(sha256sum <"$run_dir/NEW_BIG.ISO" | cut -c1-16)"
    echo "   keep-lba / cp --reflink=never: $(ratio "$kind keep-lba rebuild" "$kind cp --reflink=never")," \
        "dump / 7zz: $(ratio "$kind dump" "$kind 7zz x -tiso")"
    if [ "$kind" != disc ]; then
        verdict "$kind keep-lba rebuild at most 0.2 times cp --reflink=never" \
            "${best_time[$kind keep-lba rebuild]} <= 0.2 * ${best_time[$kind cp --reflink=never]}"
        verdict "$kind keep-lba rebuild at most 32 MiB more used" \
            "${space_used[$kind keep-lba rebuild]} <= 33554432"
        umount "$top"
        rm -f "$work/cow-$kind.img"
    fi
    rm -rf "$top"
}

if [ "$part" = cow ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench: the cow rows mount file systems: run as root" >&2
        exit 1
    fi
    {
        echo "Tessalune bench (cow), $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best)"
        for kind in xfs btrfs disc; do
            cow_bench "$kind"
        done
    } 2>&1 | tee "$results"
    exit 0
fi

if [ "$part" = report ]; then
    {
        echo "Tessalune bench (report), $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best)"
        report_bench
    } 2>&1 | tee "$results"
    exit 0
fi

if [ "$part" = dual-layer ]; then
    {
        echo "Tessalune bench (dual-layer), $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best)"
        dual_layer_bench
    } 2>&1 | tee "$results"
    exit 0
fi

if [ "$part" = patch ]; then
    {
        echo "Tessalune bench (patch), $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best)"
        dump_bench BIG
        patch_bench
    } 2>&1 | tee "$results"
    exit 0
fi

if [ "$part" = keep-lba ]; then
    {
        echo "Tessalune bench (keep-lba), $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best)"
        dump_bench BIG
        keep_lba_bench
    } 2>&1 | tee "$results"
    exit 0
fi

{
    echo "Tessalune bench, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs each (best), 1 warming run"
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
        "$(free -g | awk '/Mem:/ {print $2}') GiB RAM, work folder on $(df -h --output=source,fstype "$work" | tail -1 | tr -s ' ')"
    if [ "$part" != rebuild ]; then
        for name in BIG SMALL "${walk_images[@]}"; do
            dump_bench "$name"
        done
    fi
    if [ "$part" != dump ]; then
        for name in "${rebuild_images[@]}"; do
            rebuild_bench "$name"
        done
    fi
    if [ "$part" = all ]; then
        keep_lba_bench
        patch_bench
        dual_layer_bench
        report_bench
    fi

    echo "== ratios (below 1: ours is faster)"
    [ "$part" = rebuild ] || for name in BIG SMALL "${walk_images[@]}"; do
        fastest="$name 7zz x -tiso"
        for peer in "$name xorriso -extract" "$name bsdtar -xf"; do
            if [ "$(echo "${best_time[$peer]} < ${best_time[$fastest]}" | bc -l)" -eq 1 ]; then
                fastest=$peer
            fi
        done
        echo "   $name dump / fastest peer ($fastest): $(ratio "$name tessalune dump" "$fastest")"
        verdict "$name dump no slower than the fastest peer (at most 1.10 times)" \
            "${best_time[$name tessalune dump]} <= 1.10 * ${best_time[$fastest]}"
        verdict "$name dump peak RSS under 32 MiB" "${peak_rss[$name tessalune dump]} < 32768"
    done
    if [ "$part" != rebuild ]; then
        echo "   ONE40K dump / ONE10K dump: $(ratio "ONE40K tessalune dump" "ONE10K tessalune dump")"
        verdict "40,000 files in one folder at most 4.5 times as long as 10,000" \
            "${best_time[ONE40K tessalune dump]} <= 4.5 * ${best_time[ONE10K tessalune dump]}"
    fi
    [ "$part" = dump ] || for edit in "${rebuild_images[@]/%/ rebuild, nothing edited}" \
        "BIG rebuild, one file grown"; do
        floor=${edit/rebuild, nothing edited/cat of the files}
        floor=${floor/rebuild, one file grown/cat, one file grown}
        echo "   $edit / cat: $(ratio "$edit" "$floor")"
        [[ $edit == *"nothing edited" ]] &&
            echo "   $edit / cat, synced: $(ratio "$edit" "${edit%% *} cat, synced")"
        verdict "$edit at most 1.15 times cat" "${best_time[$edit]} <= 1.15 * ${best_time[$floor]}"
        verdict "$edit peak RSS under 40 MiB" "${peak_rss[$edit]} < 40960"
        if [[ $edit == BIG* ]]; then
            echo "   $edit / genisoimage: $(ratio "$edit" "genisoimage -udf")," \
                "/ xorriso: $(ratio "$edit" "xorriso -as mkisofs")"
            verdict "$edit faster than genisoimage and xorriso" \
                "${best_time[$edit]} < ${best_time[genisoimage -udf]} && ${best_time[$edit]} < ${best_time[xorriso -as mkisofs]}"
        fi
    done
} 2>&1 | tee "$results"
