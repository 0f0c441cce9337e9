#!/usr/bin/env bash
# A FAT card whose folder holds itself (its sub-folder's entry points at its own cluster, a known
# corruption; FUSE's FAT gives each level a new inode): -r ends, with the files above the loop
# converted or counted and one line naming the folder it did not read, and exit status 1.
#
#   fat_folder_in_itself.sh RAW2BMP_CONVERT MAKE_LOOP
#
# Mounting through FUSE needs root here: skipped (77) for any other user.
set -uo pipefail
convert=$(realpath "$1") make_loop=$(realpath "$2")

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/fuse ]; then
    echo "SKIP: mounting a FAT card through FUSE needs root and /dev/fuse" >&2
    exit 77
fi

work=$(mktemp -d)
mounted=
cleanup() {
    [ -z "$mounted" ] || fusermount -u "$work/card" || umount -l "$work/card"
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

mkfs.vfat -C card.img 2048 >/dev/null || fail "mkfs.vfat"
mkdir card
mount_card() {
    fusefat -o "$1" card.img card >/dev/null 2>&1 || fail "fusefat $1"
    mounted=1
}
mount_card rw+
mkdir card/DCIM card/DCIM/LOOP || fail "mkdir on the card"
{ head -c 16384 /dev/zero; head -c 4512 /dev/zero | tr '\0' '\101'; } >card/A.ORF
fusermount -u card || fail "fusermount"
mounted=
/usr/bin/python3 "$make_loop" card.img || fail "the loop was not made"
mount_card ro
[ -d card/DCIM/LOOP/LOOP/LOOP ] || fail "the folder does not hold itself"

deep=card/DCIM$(printf '/LOOP%.0s' $(seq 256))
want_line="raw2bmp-convert: Cannot read folder $deep. (more than 256 folders deep, as a folder that holds itself would be)"
for run in stats convert; do
    if [ "$run" = stats ]; then
        timeout 120 "$convert" --stats -r --format=csv card >"out.$run" 2>err
    else
        mkdir bmp
        timeout 120 "$convert" -r -d bmp card >"out.$run" 2>err
    fi
    status=$?
    [ "$status" -eq 1 ] || fail "$run: exit status $status, want 1: $(head -c 300 err)"
    grep -qxF -- "$want_line" err || fail "$run: no line for the folder it left: $(head -c 600 err)"
    # A conversion also says that the file holds one row of the picture's.
    lines=1
    [ "$run" = stats ] || lines=2
    [ "$run" = stats ] ||
        grep -qxF "raw2bmp-convert: card/A.ORF: The file holds only 1 of the picture's 1684 rows." err ||
        fail "$run: no line for the short file: $(head -c 600 err)"
    [ "$(wc -l <err)" -eq "$lines" ] || fail "$run: more lines than $lines: $(head -c 600 err)"
done
# The file above the loop was counted, and converted.
grep -q '^card/A.ORF,' out.stats || fail "no record of card/A.ORF: $(head -c 300 out.stats)"
[ -f bmp/A.bmp ] || fail "the file above the loop was not converted"
