#!/bin/sh
# Stand-in for CrystalDiskInfo that runs and writes no export.
echo "$# $1 $(pwd)" >> "$CDI_STANDIN_LOG"
