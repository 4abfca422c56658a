#!/usr/bin/env bash
# The boot image's drive listing (image/lib.sh) under busybox sh, as the image runs it, against
# a sysfs tree of its own: what libata publishes for an ATA drive (the IDENTIFY data in VPD page
# 89h), a USB disk with only the SCSI attributes, a drive whose texts carry control characters,
# and the block devices that are no drives.
set -euo pipefail
lib=$(cd "$(dirname "$0")/../../image" && pwd)/lib.sh
busybox=$(command -v busybox) || { echo "busybox not found: 'make deps' installs busybox-static"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
passed=0

check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fi
}

# IDENTIFY DEVICE data with a serial number (word 10) and a model (word 27): ATA text, two
# characters a word, the first in the high byte.
identify_words() {  # identify_words MODEL SERIAL: 256 word values
    local -a w
    local i text
    for ((i = 0; i < 256; i++)); do w[i]=0; done
    text=$(printf '%-20s' "$2")
    for ((i = 0; i < 10; i++)); do w[10 + i]=$(($(printf '%d' "'${text:2*i:1}") * 256 + $(printf '%d' "'${text:2*i+1:1}"))); done
    text=$(printf '%-40s' "$1")
    for ((i = 0; i < 20; i++)); do w[27 + i]=$(($(printf '%d' "'${text:2*i:1}") * 256 + $(printf '%d' "'${text:2*i+1:1}"))); done
    echo "${w[@]}"
}

# vpd_pg89 DIR MODEL SERIAL [SIZE]: the ATA Information page newer kernels publish: 60 bytes,
# then the IDENTIFY data, little-endian words.
vpd_pg89() {
    local w bytes=
    for w in $(identify_words "$2" "$3"); do bytes+=$(printf '\\%03o\\%03o' $((w & 255)) $((w >> 8))); done
    { head -c 60 /dev/zero; printf "$bytes"; } >"$1/vpd_pg89"
    truncate -s "${4:-572}" "$1/vpd_pg89"
}

# ata_id FILE MODEL SERIAL: libata's ata_device "id" attribute: the words in hexadecimal, eight a line.
ata_id() {
    mkdir -p "$(dirname "$1")"
    printf '%04x %04x %04x %04x %04x %04x %04x %04x\n' $(identify_words "$2" "$3") >"$1"
}

disk() {  # disk NAME SECTORS [DEVICE-DIR]: a disk; its device directory elsewhere in the tree
    mkdir -p "$tmp/sys/block/$1"
    echo "$2" >"$tmp/sys/block/$1/size"
    if [ -n "${3:-}" ]; then
        mkdir -p "$tmp/sys/$3"
        ln -s "../../$3" "$tmp/sys/block/$1/device"
    else
        mkdir -p "$tmp/sys/block/$1/device"
    fi
}

# An ATA drive as libata shows it: the SCSI model attribute holds only 16 characters; the port
# (an IDE channel) has two devices, told apart by serial number.
port=devices/pci0000:00/0000:00:01.1/ata1
disk sda 500118192 "$port/host0/target0:0:1/0:0:1:0"
printf 'ATA     ' >"$tmp/sys/block/sda/device/vendor"
printf 'Vantrel SSD M300\n' >"$tmp/sys/block/sda/device/model"
printf '\000\200\000\024       VT300A0001234' >"$tmp/sys/block/sda/device/vpd_pg80"
ata_id "$tmp/sys/$port/link1/dev1.0/ata_device/dev1.0/id" "Orbit Storage OS-512" "ORB1"
ata_id "$tmp/sys/$port/link1/dev1.1/ata_device/dev1.1/id" "Vantrel SSD M300 256GB" "  VT300A0001234"
# Newer kernels: the whole IDENTIFY data in VPD page 89h.
disk sde 1000215216
vpd_pg89 "$tmp/sys/block/sde/device" "Vantrel SSD M310 512GB" "VT310B0005678"
# A USB stick: no IDENTIFY data; its serial number in page 80h after the 4-byte header.
disk sdb 91908
printf 'QEMU    \n' >"$tmp/sys/block/sdb/device/vendor"
printf 'QEMU HARDDISK   \n' >"$tmp/sys/block/sdb/device/model"
printf '\000\200\000\00442-1' >"$tmp/sys/block/sdb/device/vpd_pg80"
mkdir -p "$tmp/sys/block/sdb/sdb3"
# A drive whose IDENTIFY texts carry control characters (they must not reach the terminal).
disk sdc 2000000000000
vpd_pg89 "$tmp/sys/block/sdc/device" $'Evil\e[2J drive' $'SER\a1'
# A page cut short: the 16-character model attribute is all there is.
disk sdd 2048
printf 'ATA     \n' >"$tmp/sys/block/sdd/device/vendor"
printf 'Orbit Storage OS\n' >"$tmp/sys/block/sdd/device/model"
vpd_pg89 "$tmp/sys/block/sdd/device" "Orbit Storage OS-512" "ORB1" 100
# No drives.
for name in loop0 sr0 dm-0 md0 ram0; do disk $name 8; done

run() { SYSROOT=$tmp "$busybox" sh -c ". '$lib'; $1"; }

check "the listing" "Drives on this machine:
  NODE       SIZE       MODEL                                    SERIAL
  /dev/sda   256.1 GB   Vantrel SSD M300 256GB                   VT300A0001234
  /dev/sdb   47.1 MB    QEMU QEMU HARDDISK                       42-1  (this boot medium)
  /dev/sdc   1.0 PB     Evil?[2J drive                           SER?1
  /dev/sdd   1.0 MB     Orbit Storage OS                         -
  /dev/sde   512.1 GB   Vantrel SSD M310 512GB                   VT310B0005678" "$(run 'show_drives sdb')"

rm -rf "$tmp/sys/block"/sd*
check "no drive" "Drives on this machine:
  NODE       SIZE       MODEL                                    SERIAL
  (none: no drive answered)" "$(run 'show_drives')"

disk sdb 8 && mkdir -p "$tmp/sys/block/sdb/sdb3"
while read -r node want; do
    check "disk_of $node" "$want" "$(run "disk_of $node")"
done <<'EOF'
/dev/sdb3 sdb
/dev/sdb sdb
/dev/sdz
EOF

while read -r bytes want; do
    check "human_size $bytes" "$want" "$(run "human_size $bytes")"
done <<'EOF'
0 0 B
999 999 B
1000 1.0 kB
268435456 268.4 MB
1099511627776 1.1 TB
EOF

echo "$passed passed, $failed failed"
[ $failed = 0 ]
