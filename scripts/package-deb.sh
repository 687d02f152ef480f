#!/usr/bin/env bash
# Builds the Debian packages kelvane_<version>_amd64.deb (the monitor, a
# server build without Qt) and kelvane-gui_<version>_amd64.deb (the Linux
# windows) in <build>/packages/: installed under /usr, compiled with Debian's
# hardening flags (scripts/deb-build-flags.sh), stripped, dependencies found
# by dpkg-shlibdeps.
# The build folder is $KELVANE_DEB_BUILD, else build-deb (a product build of
# its own, without tests). scripts/test.sh hands over its native test build,
# configured the same way: its programs are packaged as the tests ran them.
# Usage: scripts/package-deb.sh   (prints the paths of kelvane, then kelvane-gui, as its last two lines)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2
. scripts/compiler-cache.sh
. scripts/deb-build-flags.sh
build=$(realpath -m "${KELVANE_DEB_BUILD:-build-deb}")

# A new folder builds the product only; a test build keeps its tests. The
# package's own settings are given every time, so that no earlier
# configuration of the folder can slip into a package.
new_folder=()
[[ -f $build/CMakeCache.txt ]] || new_folder=(-DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF)
cmake -S . -B "$build" -G Ninja "${deb_cmake_args[@]}" "${new_folder[@]}" >/dev/null
cmake --build "$build" -j2 --target disk_monitor setup_email kelvane-gui kelvane_packaging_files >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >&2)
for name in kelvane kelvane-gui; do
    debs=("$build/packages/${name}_"*_amd64.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "package-deb: expected one ${name}_*_amd64.deb in $build/packages" >&2; exit 1; }
    echo "${debs[0]}"
done
