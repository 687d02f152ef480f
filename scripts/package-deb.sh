#!/usr/bin/env bash
# Builds the Debian packages kelvane_<version>_amd64.deb (the monitor, a
# server build without Qt) and kelvane-gui_<version>_amd64.deb (the Linux
# windows) in build-deb/packages/ from a build of its own: installed under
# /usr, compiled with Debian's hardening flags, stripped, dependencies found
# by dpkg-shlibdeps.
# Usage: scripts/package-deb.sh   (prints the paths of kelvane, then kelvane-gui, as its last two lines)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2
build=$PWD/build-deb

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF -DKELVANE_GUI=ON -DKELVANE_WIZARD_WINDOW=OFF >/dev/null
cmake --build "$build" -j2 --target disk_monitor setup_email kelvane-gui kelvane_packaging_files >&2
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >&2)
for name in kelvane kelvane-gui; do
    debs=("$build/packages/${name}_"*_amd64.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "package-deb: expected one ${name}_*_amd64.deb in $build/packages" >&2; exit 1; }
    echo "${debs[0]}"
done
