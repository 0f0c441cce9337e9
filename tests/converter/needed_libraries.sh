#!/bin/sh
# Checks that the program needs no shared library but those named.
#
# usage: needed_libraries.sh PROGRAM LIBRARY...
set -eu
program=$1
shift
needed=$(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entry read from $program" >&2; exit 1; }
status=0
for library in $needed; do
    case " $* " in
    *" $library "*) ;;
    *) echo "$program needs $library" >&2; status=1 ;;
    esac
done
exit $status
