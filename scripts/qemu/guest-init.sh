#!/bin/sh
# The guest's init (PID 1): the kernel file systems, the disk, network and
# 9p drivers, QEMU's user network (the host is 10.0.2.2, nothing else is
# reachable), the host's share at /host; then it runs the commands the host
# drops into /host/cmd, one at a time, in the order of their numbers:
# N.sh runs with its output in N.out and its exit status in N.rc (written
# last, so the host waits for N.rc).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /run /tmp /host
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
for m in ahci sd_mod nvme virtio_pci virtio_scsi scsi_mod e1000 9pnet_virtio 9p; do modprobe "$m" 2>/dev/null; done
ip link set lo up
ip link set eth0 up
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none host /host || { echo "KELVANE-GUEST: no share"; poweroff -f; }
echo "KELVANE-GUEST-READY"
: >/host/ready
n=1
while :; do
    if [ -f "/host/cmd/$n.sh" ]; then
        sh "/host/cmd/$n.sh" >"/host/cmd/$n.out" 2>&1
        echo $? >"/host/cmd/$n.rc.tmp"
        mv "/host/cmd/$n.rc.tmp" "/host/cmd/$n.rc"
        n=$((n + 1))
    else
        sleep 0.1
    fi
done
