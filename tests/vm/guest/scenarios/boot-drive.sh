# machines: pc
# / lies on an emulated drive, mounted as a kernel without an initramfs mounts it (/dev/root)
# or by its partition's name: the boot-device test must name that drive and no other.
root=$(vm_disk root)
cat /proc/mounts
source=$(awk '$2 == "/" { print $1 }' /proc/mounts)
case "$(sed -n 's/.*\bvm\.root=\([^ ]*\).*/\1/p' /proc/cmdline)" in
dev-root) check_eq root-source "root file system source" /dev/root "$source" ;;
*) check_eq root-source "root file system source" /dev/${root}1 "$source" ;;
esac
wipexa-vmprobe boot /dev/$root >boot.out 2>&1
sed 's/^/| /' boot.out
check boot-root "/dev/$root (holds /) is the boot device" 'grep -qx boot=1 boot.out'
for role in maker trim other; do
    disk=$(vm_disk $role)
    wipexa-vmprobe boot /dev/$disk >boot-$role.out 2>&1
    check boot-$role "/dev/$disk ($role) is not the boot device" 'grep -qx boot=0 boot-$role.out'
done
