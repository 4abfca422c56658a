# machines: q35 pc
# A drive mounted after boot on a system whose /etc/mtab is a plain file written before the mount
# (busybox images, older systems): the kernel's own mount table names the mount, and wipexa warns
# before it asks.
disk=$(vm_disk trim)
saved=$(readlink /etc/mtab)
rm -f /etc/mtab
cat /proc/self/mounts >/etc/mtab
mkdir -p /mnt/data
mke2fs -F /dev/$disk >/dev/null 2>&1
check mounted "/dev/$disk is mounted at /mnt/data" 'mount -t ext4 /dev/$disk /mnt/data'
check mtab-stale "the plain /etc/mtab does not list that mount" '! grep -q " /mnt/data " /etc/mtab'

run inuse "/dev/$disk\nN\n" wipexa sanitize
check inuse-named "the mount is named before the question" \
    'has inuse.out "This Device is in use (/dev/$disk mounted at /mnt/data). Your System will crash" &&
     [ "$(grep -n "mounted at /mnt/data" inuse.out | cut -d: -f1)" -lt "$(grep -n "All data will be erased" inuse.out | cut -d: -f1)" ]'
check inuse-kept "\"N\": nothing erased, the file system still mounted" 'grep -q " /mnt/data " /proc/self/mounts'

umount /mnt/data
rm -f /etc/mtab
ln -s "$saved" /etc/mtab
