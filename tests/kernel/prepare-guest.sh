#!/usr/bin/env bash
# Prepares the guest the kernel tests boot: a Debian kernel with its USB modules and an initramfs
# of busybox, the program under test with the shared libraries it needs, and the guest's scripts.
#   prepare-guest.sh CACHE_DIR FX2TEST_CLI
# Leaves CACHE_DIR/vmlinuz and CACHE_DIR/initrd.cpio. The kernel package is resolved through
# linux-image-amd64 (never a fixed version: it moves with Debian's point releases), fetched
# with apt-get download once and kept in CACHE_DIR.
set -euo pipefail
cache=$(realpath -m "$1")
cli=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
mkdir -p "$cache"

package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$package" ]; then
    echo "prepare-guest: apt-cache names no kernel behind linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
kernel_dir=$cache/$package
if [ ! -f "$kernel_dir/vmlinuz" ]; then
    rm -rf "$kernel_dir" && mkdir -p "$kernel_dir/deb"
    (cd "$kernel_dir/deb" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "$package" >/dev/null)
    deb=$(ls "$kernel_dir"/deb/*.deb)
    mkdir -p "$kernel_dir/root"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel_dir/root" --wildcards './boot/vmlinuz-*' \
        './lib/modules/*/kernel/drivers/usb/common/usb-common.ko' \
        './lib/modules/*/kernel/drivers/usb/core/usbcore.ko' \
        './lib/modules/*/kernel/drivers/usb/host/xhci-hcd.ko' \
        './lib/modules/*/kernel/drivers/usb/host/xhci-pci.ko'
    mkdir -p "$kernel_dir/modules"
    find "$kernel_dir/root" -name '*.ko' -exec mv {} "$kernel_dir/modules/" \;
    mv "$kernel_dir"/root/boot/vmlinuz-* "$kernel_dir/vmlinuz"
    rm -rf "$kernel_dir/root" "$kernel_dir/deb"
fi
ln -sf "$kernel_dir/vmlinuz" "$cache/vmlinuz"

root=$cache/initrd-root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,lib/modules,usr/bin}
cp "$(command -v busybox)" "$root/bin/busybox"
for applet in sh mount insmod poweroff; do ln -s busybox "$root/bin/$applet"; done
cp "$kernel_dir"/modules/*.ko "$root/lib/modules/"
cp "$cli" "$root/usr/bin/fx2test-cli"
# The shared libraries and the dynamic loader, at the paths the program looks them up by.
ldd "$cli" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# A user without access to the board's node (no udev in the guest: nodes are root's, 0600).
printf 'root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-cases.sh" "$root/cases.sh"
chmod 755 "$root/init" "$root/cases.sh"
(cd "$root" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$cache/initrd.cpio"
echo "prepare-guest: $package, initramfs $(du -h "$cache/initrd.cpio" | cut -f1)"
