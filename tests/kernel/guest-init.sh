#!/bin/sh
# The guest's init: mounts, loads the USB stack, waits for the boards, runs the cases and powers
# off, reporting through isa-debug-exit (exit status (v << 1) | 1 of QEMU).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "@@GUEST up $(cut -d' ' -f1 /proc/uptime)"
for module in usb-common usbcore xhci-hcd xhci-pci; do
    insmod /lib/modules/$module.ko || echo "@@GUEST insmod $module failed"
done
sh /cases.sh
status=$?
echo "@@GUEST done $status $(cut -d' ' -f1 /proc/uptime)"
printf "\\$(printf '%03o' "$status")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
poweroff -f
