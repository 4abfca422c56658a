# machines: q35 pc
# torvik asks about a drive the running system uses, even with "-s", and names the use: a file
# system mounted on it, then swap on it. The same drive unused goes ahead without a question.
disk=$(vm_disk trim)
serial=$(drive trim serial)
last=$(($(cat /sys/block/$disk/size) - 1))
mkdir -p /mnt/data
mke2fs -F /dev/$disk >/dev/null 2>&1
check mounted "/dev/$disk is mounted at /mnt/data" 'mount -t ext4 /dev/$disk /mnt/data'
run mounted "" torvik -trim -s -dev "$serial"
check mounted-named "the mount is named before the question" \
    'has mounted.out "!! /dev/$disk Is In Use By The Running System:" && has mounted.out "/dev/$disk Is Mounted At /mnt/data"'
check mounted-asked "\"-s\" does not skip the question" 'has mounted.out "'"'"'-s'"'"' Does Not Skip This Question."'
check mounted-kept "the end of input declines: non-zero exit, no TRIM, still mounted" \
    '[ "$(rc_of mounted)" != 0 ] && ! has mounted.out "COMPLETE!" && grep -q " /mnt/data " /proc/self/mounts'
umount /mnt/data

check swap-on "swap on /dev/$disk" 'mkswap /dev/$disk >/dev/null 2>&1 && swapon /dev/$disk'
run swap "" torvik -trim -s -dev "$serial"
check swap-named "swap is named before the question" 'has swap.out "/dev/$disk Is In Use As Swap"'
check swap-kept "the end of input declines: non-zero exit, no TRIM" '[ "$(rc_of swap)" != 0 ] && ! has swap.out "COMPLETE!"'
swapoff /dev/$disk

pattern "free-$last " | write_sector $disk $last
run free "" torvik -trim -s -dev "$serial"
check free-quiet "a drive nothing uses: no use named, no question" \
    '! has free.out "In Use" && ! has free.out "Type '"'"'yes'"'"'"'
check_eq free-exit "torvik -trim -s exit status" 0 "$(rc_of free)"
check free-trimmed "the unused drive was trimmed" 'zeros $disk $last'
