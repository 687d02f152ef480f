#!/bin/sh
# Stand-in for CrystalDiskInfo that never ends on its own.
echo "$# $1 $(pwd)" >> "$CDI_STANDIN_LOG"
exec sleep 600
