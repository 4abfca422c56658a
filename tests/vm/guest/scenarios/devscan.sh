# machines: q35 pc
# torvik's discovery on each controller kind: every ATA drive listed with the identity the
# emulated drive carries and the PCI address of its controller, in wiring order (q35: a PIIX IDE
# controller beside the AHCI one); the USB and RAID disks (SCSI disks that do not answer ATA
# PASS-THROUGH) walked, asked and left out.
run devscan "" torvik -devscan
check_eq devscan-exit "torvik -devscan exit status" 0 "$(rc_of devscan)"

rows=0
for role in maker other trim root piix0 piix1; do
    [ -n "$(drive $role serial)" ] || continue
    disk=$(vm_disk $role)
    pci=$(pci_of $disk | awk -F'[:.]' '{ printf "%02X:%02X:%X", ("0x" $2) + 0, ("0x" $3) + 0, ("0x" $4) + 0 }')
    row=$(printf '%-40s %-8s %-20s %s   %-20s' "$(drive $role model)" "$(drive $role firmware)" \
        "$(drive $role serial)" "$pci" "/dev/$disk")
    check devscan-$role "$role drive listed as /dev/$disk on $pci" 'cut -c7- devscan.out | grep -qxF -- "$row"'
    rows=$((rows + 1))
done
check_eq devscan-rows "drives listed" $rows "$(grep -c '^[0-9]' devscan.out)"

# Each non-ATA disk got one IDENTIFY, refused by the SCSI disk as an unknown operation code.
expected=0
[ -n "$(drive usb serial)" ] && expected=$((expected + 1))
[ -n "$(drive raid serial)" ] && expected=$((expected + 1))
check_eq devscan-walked "IDENTIFY refused as INVALID COMMAND OPERATION CODE (USB and RAID disks)" $expected \
    "$(grep -c '^Sense data: 0x70 0x00 0x05 .* 0x20 0x00' torvik.log)"

# The shell lists the maker's drives only.
run shell "quit\n" torvik
check shell-maker "shell lists the maker's drive" 'has shell.out "$(drive maker serial)"'
check shell-other "shell leaves another maker's drive out" '! has shell.out "$(drive other serial)"'

# The list follows the wiring, not the order sysfs lists its directories in: controllers by PCI
# address, then ATA port, then SCSI channel, target and LUN (master before slave).
for d in /sys/block/sd*; do
    path=$(readlink -f $d)
    case $path in */ata[0-9]*) ;; *) continue ;; esac
    ata=$(echo "$path" | grep -o '/ata[0-9]*/' | tr -dc 0-9)
    hctl=$(basename $(readlink -f $d/device) | tr ':' ' ')
    echo "$(pci_of ${d##*/}) $ata $hctl /dev/${d##*/}"
done | sort -k1,1 -k2,2n -k3,3n -k4,4n -k5,5n -k6,6n | awk '{ print $NF }' >wired.txt
echo "ports of the maker drive's controller in directory order: $(find /sys/bus/pci/devices/$(pci_of $(vm_disk maker))/ -maxdepth 1 -name 'ata*' | sed 's|.*/||' | tr '\n' ' ')"
echo "wiring order: $(tr '\n' ' ' <wired.txt)"
check_eq devscan-order "drives listed in wiring order" "$(tr '\n' ' ' <wired.txt)" \
    "$(grep '^[0-9]' devscan.out | awk '{ print $NF }' | tr '\n' ' ')"
