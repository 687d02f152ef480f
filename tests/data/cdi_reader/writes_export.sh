#!/bin/sh
# Stand-in for CrystalDiskInfo that writes a prepared export. It records its
# arguments and working folder in $CDI_STANDIN_LOG, then copies
# $CDI_STANDIN_EXPORT to $CDI_STANDIN_TARGET (default: DiskInfo.txt in the
# working folder), but only when its one argument is $CDI_STANDIN_SWITCH
# (default /CopyExit) and, with $CDI_STANDIN_ONLY_IN set, only when the
# working folder has that name.
echo "$# $1 $(pwd)" >> "$CDI_STANDIN_LOG"
[ "$#" = 1 ] && [ "$1" = "${CDI_STANDIN_SWITCH:-/CopyExit}" ] || exit 0
if [ -n "$CDI_STANDIN_ONLY_IN" ] && [ "$(basename "$(pwd)")" != "$CDI_STANDIN_ONLY_IN" ]; then
    exit 0
fi
target="${CDI_STANDIN_TARGET:-DiskInfo.txt}"
mkdir -p "$(dirname "$target")"
cp "$CDI_STANDIN_EXPORT" "$target"
