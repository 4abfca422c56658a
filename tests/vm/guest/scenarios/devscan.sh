# machines: q35 pc
# torvik's discovery on each controller kind: every ATA drive listed with the identity the
# emulated drive carries and the PCI address of its controller; the USB and RAID disks (SCSI
# disks that do not answer ATA PASS-THROUGH) walked, asked and left out.
run devscan "" torvik -devscan
check_eq devscan-exit "torvik -devscan exit status" 0 "$(rc_of devscan)"

rows=0
for role in maker other trim root; do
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
