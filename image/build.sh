#!/usr/bin/env bash
# `make image`: the boot image wipexa is made for, from Debian's packages only: Debian's kernel
# and modules (linux-image-amd64), busybox-static, GRUB for BIOS and UEFI (grub-pc-bin,
# grub-efi-amd64-bin), xorriso and mtools.
#
#   image/build.sh [BUILD_DIR]        (default: build; torvik and wipexa must be built there)
#
# Leaves in BUILD_DIR:
#   wipexa-boot.iso                a hybrid image: dd it to a USB stick or burn it to a CD; boots
#                                  under BIOS and UEFI; its last partition (FAT, label
#                                  WIPEXA_DATA) takes what the programs write
#   wipexa-boot/vmlinuz, initrd.img, cmdline, wipexa.ipxe
#                                  the same system for a network boot (PXE): the kernel, the
#                                  initramfs, the kernel line, an iPXE script that boots them
# Settings (environment): IMAGE_KERNEL (6.1, or 6.12), IMAGE_DATA_MB (size of the data partition,
# default 32), IMAGE_DATA_DIR (files to put on it, e.g. device_properties.xml and an image).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "image/build.sh: $*" >&2; exit 1; }
. "$here/../scripts/initramfs-lib.sh"

build=$(cd "${1:-build}" && pwd)
series=${IMAGE_KERNEL:-6.1}
data_mb=${IMAGE_DATA_MB:-32}
out=$build/wipexa-boot
work=$build/wipexa-boot.work
iso=$build/wipexa-boot.iso

# The kernel line of every way of booting: TCG commands pass libata only with allow_tpm; the
# console is on the screen and on the first serial port.
cmdline="libata.allow_tpm=1 console=tty0 console=ttyS0 quiet"

# The storage the image must see: SATA (AHCI, legacy IDE), USB sticks and bridges (UAS too), the
# SAS and RAID HBAs fleets use, CDs; the FAT of the data partition; USB keyboards.
modules="ahci ata_piix sd_mod usb_storage uas megaraid_sas mpt3sas sr_mod loop vfat nls_cp437 nls_ascii
         xhci_pci ehci_pci uhci_hcd ohci_pci usbhid hid_generic"

need busybox cpio xz modprobe strip grub-mkimage xorriso mformat mcopy
for name in torvik wipexa; do
    [ -x "$build/$name" ] || die "$build/$name is missing: build it first (make image does)"
done
file -L "$(command -v busybox)" | grep -q 'statically linked' || die "busybox is not the static one: install busybox-static"
for dir in /usr/lib/grub/i386-pc /usr/lib/grub/x86_64-efi; do
    [ -d "$dir" ] || die "$dir is missing: install grub-pc-bin and grub-efi-amd64-bin ('make deps')"
done
[[ $data_mb =~ ^[0-9]+$ ]] && [ "$data_mb" -ge 8 ] || die "IMAGE_DATA_MB must be a number of MiB, at least 8"
version=$("$build/wipexa" --version | awk '{ print $2 }')
[ -n "$version" ] || die "$build/wipexa --version gave no version"
release=$(kernel_release "$series")

rm -rf "$work" "$out" && mkdir -p "$work" "$out"

# The initramfs: busybox, the init and its menu, the two programs (stripped) with wipexa's
# libraries, the modules. Nothing else.
stage=$work/root
mkdir -p "$stage"/{bin,dev,proc,sys,run,tmp,etc/wipexa-boot,lib/wipexa-boot,media/data,usr/bin,usr/sbin}
install -m 0755 "$(command -v busybox)" "$stage/bin/busybox"
install -m 0755 "$here/init" "$stage/init"
install -m 0644 "$here/lib.sh" "$here/menu.sh" "$stage/lib/wipexa-boot/"
echo "$version" >"$stage/etc/wipexa-boot/version"
# The data partition's volume serial number, new with every build: the init finds its own stick's
# partition by it, not another disk that happens to carry the label.
data_serial=$(od -A n -N 4 -t x4 /dev/urandom | tr -d ' ' | tr a-f A-F)
echo "${data_serial:0:4}-${data_serial:4:4}" >"$stage/etc/wipexa-boot/data-uuid"
for name in torvik wipexa; do
    strip --strip-unneeded -o "$work/$name" "$build/$name"
    stage_program "$stage" "$work/$name" "usr/sbin/$name"
done
stage_modules "$stage" "$release" $modules
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) |
    xz --check=crc32 -9 >"$out/initrd.img"
cp "/boot/vmlinuz-$release" "$out/vmlinuz"
echo "$cmdline" >"$out/cmdline"
# For a network boot with iPXE: this script beside the kernel and the initramfs.
printf '#!ipxe\nkernel vmlinuz %s\ninitrd initrd.img\nboot\n' "$cmdline" >"$out/wipexa.ipxe"

# The ISO 9660 tree: the kernel, the initramfs, GRUB's menu and a file by which GRUB finds this
# very medium among the machine's disks.
tree=$work/iso
marker=boot/wipexa-boot-$(date +%s)-$$
mkdir -p "$tree/boot/grub"
cp "$out/vmlinuz" "$out/initrd.img" "$tree/boot/"
: >"$tree/$marker"
cat >"$tree/boot/grub/grub.cfg" <<EOF
set timeout=3
set default=0
if serial --unit=0 --speed=9600; then
    terminal_input console serial
    terminal_output console serial
fi
menuentry "wipexa $version: erase and firmware update" {
    linux /boot/vmlinuz $cmdline
    initrd /boot/initrd.img
}
EOF
cat >"$work/early.cfg" <<EOF
search --no-floppy --set=root --file /$marker
set prefix=(\$root)/boot/grub
EOF

# GRUB with every module it needs built in, so the medium carries no module directory.
grub_modules="normal linux search search_fs_file configfile serial terminal echo test iso9660 part_msdos part_gpt"
grub-mkimage -O i386-pc-eltorito -p /boot/grub -c "$work/early.cfg" -o "$tree/boot/grub/eltorito.img" \
    biosdisk $grub_modules
grub-mkimage -O x86_64-efi -p /boot/grub -c "$work/early.cfg" -o "$work/BOOTX64.EFI" \
    fat all_video $grub_modules

# FAT images in whole MiB (64 heads, 32 sectors: one cylinder a MiB).
fat_image() {
    local image=$1 mib=$2 label=$3 serial=${4:-}
    rm -f "$image"
    mformat -i "$image" -C -T $((mib * 2048)) -h 64 -s 32 -v "$label" ${serial:+-N "$serial"} ::
}
efi_mib=$(( $(stat -c %s "$work/BOOTX64.EFI") / 1048576 + 1 ))
fat_image "$work/efi.img" "$efi_mib" WIPEXA_EFI
mmd -i "$work/efi.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/efi.img" "$work/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI

fat_image "$work/data.img" "$data_mb" WIPEXA_DATA "$data_serial"
cat >"$work/README.TXT" <<EOF
wipexa boot image $version: the data partition.

What wipexa and torvik write in their working directory lands here: wipexa's
trace (wipexa_log.txt, with the menu's erase commands) and torvik's log
(torvik.log).

For a firmware update, put device_properties.xml and the firmware image here,
at the top.
EOF
sed -i 's/$/\r/' "$work/README.TXT"
mcopy -i "$work/data.img" "$work/README.TXT" ::/README.TXT
if [ -n "${IMAGE_DATA_DIR:-}" ]; then
    [ -d "$IMAGE_DATA_DIR" ] || die "IMAGE_DATA_DIR $IMAGE_DATA_DIR is no directory"
    mcopy -s -i "$work/data.img" "$IMAGE_DATA_DIR"/* ::/
fi

# The hybrid layout: El Torito for CDs (BIOS: GRUB's El Torito image; UEFI: the EFI partition),
# an MBR for USB sticks (GRUB's hybrid boot code for BIOS; the EFI system partition for UEFI),
# and the data partition appended last.
rm -f "$iso"
xorriso -as mkisofs -quiet -o "$iso" -r -V WIPEXA_BOOT \
    --grub2-mbr /usr/lib/grub/i386-pc/boot_hybrid.img -partition_offset 16 --mbr-force-bootable \
    -append_partition 2 0xef "$work/efi.img" \
    -append_partition 3 0x0e "$work/data.img" \
    -c boot/boot.cat \
    -b boot/grub/eltorito.img -no-emul-boot -boot-load-size 4 -boot-info-table --grub2-boot-info \
    -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot \
    "$tree"
rm -rf "$work"

size=$(stat -c %s "$iso")
echo "$iso: $((size / 1048576)) MiB ($size bytes; kernel $release, initramfs $(($(stat -c %s "$out/initrd.img") / 1024)) KiB, data partition $data_mb MiB)"
echo "network boot: $out/: vmlinuz and initrd.img, the kernel line in cmdline, the iPXE script wipexa.ipxe"
