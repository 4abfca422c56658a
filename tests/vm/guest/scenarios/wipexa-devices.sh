# machines: q35 pc
# wipexa's enumeration and classification: every disk listed once, sorted; an ATA drive behind
# libata is ATA on a SCSI host, the RAID volume a SAS disk, the USB disk (which answers no ATA
# PASS-THROUGH) unknown; sizes and transfer limits as the kernel reports them.
wipexa-vmprobe list >list.out 2>&1
sed 's/^/| /' list.out
names=$(ls /sys/block | grep '^sd' | sort | sed 's|^|/dev/|' | tr '\n' ' ')
check_eq list-names "disks listed, in order" "$names" "$(grep '^/dev/' list.out | awk '{ print $1 }' | tr '\n' ' ')"
for role in maker other trim usb raid root; do
    [ -n "$(drive $role serial)" ] || continue
    disk=$(vm_disk $role)
    case $role in usb) kind="host=0 device=0" ;; raid) kind="host=2 device=3" ;; *) kind="host=2 device=4" ;; esac
    size=$(($(cat /sys/block/$disk/size) * 512))
    xfer=$(($(cat /sys/block/$disk/queue/max_hw_sectors_kb) * 512))
    check list-$role "$role /dev/$disk: $kind, size $size, transfer limit $xfer" \
        'grep -q "^/dev/$disk $kind maxxfer=$xfer size=$size sizestatus=0 " list.out'
done
