#!/usr/bin/env bash
# Builds the Debian 12 guest that scripts/test-qemu.sh boots: a minbase root
# with Debian's own smartmontools (and the tools to poke disks by hand), put
# whole into one uncompressed initramfs, beside Debian's stock kernel
# unpacked from its package (not installed: no initramfs-tools run). The
# guest runs guest-init.sh as its init.
# Usage: scripts/qemu/build-guest.sh OUTDIR   (writes OUTDIR/vmlinuz, OUTDIR/initrd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-guest.XXXXXX")
trap 'rm -rf "$work"' EXIT

root=$work/root
# kmod loads the kernel's modules; iproute2 sets the network up by hand
# (no DHCP client, no systemd in the guest).
mmdebstrap --variant=minbase --mode=root \
  --include=smartmontools,nvme-cli,hdparm,sg3-utils,libcurl4,ca-certificates,kmod,iproute2,procps \
  bookworm "$root" >&2

# The kernel the host's Debian 12 would install, unpacked into the root.
kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
(cd "$work" && apt-get download "$kpkg" >&2)
# Unpacked beside the root, not over it: the package's /lib would replace
# the root's /lib -> usr/lib link (and the dynamic loader with it).
dpkg-deb -x "$work"/"$kpkg"_*.deb "$work/kernel"
kver=${kpkg#linux-image-}
mkdir -p "$root/usr/lib/modules"
cp -a "$work/kernel/lib/modules/$kver" "$root/usr/lib/modules/"
depmod -b "$root" "$kver"
cp "$work/kernel/boot/vmlinuz-$kver" "$out/vmlinuz.new"
# The initramfs holds the whole root: docs and locales are not needed.
rm -rf "$root"/usr/share/{doc,man,locale,info} "$root"/var/cache/apt/* "$root"/var/lib/apt/lists/*
# Only the modules guest-init.sh loads and what they need stay (the whole
# set would not fit in 768 MiB next to the root).
mods="ahci sd_mod nvme virtio_pci virtio_scsi scsi_mod e1000 9pnet_virtio 9p"
keep=$work/keep
for m in $mods; do modprobe -d "$root" -S "$kver" --show-depends "$m"; done | awk '$1 == "insmod" {print $2}' | sed "s|^$root||" | sort -u >"$keep"
find "$root/lib/modules/$kver/kernel" -type f | sed "s|^$root||" | sort | comm -23 - "$keep" | sed "s|^|$root|" | xargs rm -f
find "$root/lib/modules/$kver/kernel" -type d -empty -delete
depmod -b "$root" "$kver"
install -m 0755 "$here/guest-init.sh" "$root/init"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$out/initrd.new"
mv "$out/vmlinuz.new" "$out/vmlinuz"
mv "$out/initrd.new" "$out/initrd"
echo "$kver" >"$out/kernel-version"
