#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the main job need.
# Usage: scripts/install-deps.sh [--package|--test|--sanitize|--gui]
#   --package adds what building the Debian package needs (scripts/package-deb.sh),
#   --test adds that and what only the tests need,
#   --sanitize adds clang with its sanitizer and libFuzzer runtimes
#   (scripts/test.sh --sanitize, scripts/fuzz.sh),
#   --gui adds Qt 6 and the fonts of the Linux windows only.
set -euo pipefail
pkgs=(g++ cmake ninja-build nlohmann-json3-dev rapidjson-dev libcurl4-openssl-dev ca-certificates smartmontools)
# A compiler cache kept between runs, outside the clone (scripts/compiler-cache.sh).
pkgs+=(ccache)
if [[ "${1:-}" == "--sanitize" ]]; then
  # llvm-14 brings llvm-symbolizer, which names the lines in a sanitizer's report.
  pkgs+=(clang-14 libclang-rt-14-dev llvm-14 libgtest-dev python3 python3-aiosmtpd openssl python3-prometheus-client)
fi
if [[ "${1:-}" == "--package" || "${1:-}" == "--test" ]]; then
  # dpkg-shlibdeps and dpkg-buildflags; CPack finds the programs with file.
  # The package kelvane-gui is the Qt 6 windows.
  pkgs+=(dpkg-dev file qt6-base-dev)
fi
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(libgtest-dev python3 python3-aiosmtpd openssl)
  # The fuzz harnesses, built and run over their corpus in every test run
  # (scripts/fuzz.sh --ci): clang with its sanitizer and libFuzzer runtimes.
  pkgs+=(clang-14 libclang-rt-14-dev llvm-14)
  # The metrics file is read back with the Prometheus client's own parser.
  pkgs+=(python3-prometheus-client)
  # Checks of the package and its unit (scripts/test-deb.sh), the unit
  # also under a systemd booted in a container (scripts/test-unit-sandbox.sh).
  pkgs+=(lintian systemd systemd-container)
  # The Windows cross build and Wine to run it, the installer made with NSIS
  # (scripts/test-windows.sh); libcurl for it is built from Debian's curl
  # source (scripts/build-curl-mingw.sh: apt-get source, dpkg-source).
  pkgs+=(g++-mingw-w64-x86-64-posix wine wine64 nsis debian-archive-keyring dpkg-dev)
  # The desktop windows under Wine on a virtual display, their screenshots,
  # and a symbol font that draws the emoji on the buttons there.
  pkgs+=(xvfb xauth imagemagick fonts-symbola)
  # The Linux windows (Qt 6 Widgets, kelvane-gui): DejaVu Sans stands in for
  # Segoe UI, Noto Color Emoji draws the pictures on the buttons.
  pkgs+=(qt6-base-dev fonts-dejavu-core fonts-noto-color-emoji)
  # The report's trend charts: checked by an XML parser, drawn to PNG.
  pkgs+=(libxml2-utils librsvg2-bin)
  # The desktop package's files: its desktop entry, AppStream metainfo and
  # polkit action (checked against polkit's DTD), the window started from it.
  # xwininfo finds the window on the virtual display.
  pkgs+=(desktop-file-utils appstream pkexec x11-utils)
  # The alerting rules: promtool's unit tests, and a real node exporter and
  # Prometheus that the integration test starts on free ports of its own.
  pkgs+=(prometheus prometheus-node-exporter)
  # The Alertmanager example, run by the same test and mailing to its SMTP server.
  pkgs+=(prometheus-alertmanager)
  # Debian's real smartctl on emulated disks (scripts/test-qemu.sh): QEMU, a
  # Debian 12 guest root made by mmdebstrap and packed with cpio, its kernel
  # modules' dependencies worked out with kmod (depmod, modprobe).
  pkgs+=(qemu-system-x86 mmdebstrap cpio kmod)
fi
if [[ "${1:-}" == "--gui" ]]; then
  pkgs+=(qt6-base-dev fonts-dejavu-core fonts-noto-color-emoji)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  # Services of packages installed here (prometheus, its node exporter, the
  # alertmanager) are not started: the tests start their own copies on free
  # ports. An existing
  # policy-rc.d (a container's) is kept as it is.
  deny_starts=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    deny_starts=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$deny_starts" >/dev/null && $SUDO chmod 755 "$deny_starts"
    trap '$SUDO rm -f "$deny_starts"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
