# Helpers for the scenarios (busybox sh). A scenario is a small script in scenarios/ whose
# header line "# machines: q35 pc" names the machines it runs on; it makes checks with the
# functions below and the host judges it by its "ok ID:" and "FAIL ID:" lines.

VM_FAILED=0
VM_MACHINE=$(sed -n 's/.*\bvm\.machine=\([^ ]*\).*/\1/p' /proc/cmdline)
VM_KERNEL=$(uname -r | cut -d. -f1,2)

ok() { echo "ok $1: $2"; }
fail() {
    echo "FAIL $1: $2"
    VM_FAILED=1
}

# check ID TEXT CODE: the shell code, run here (so it sees the scenario's functions and
# variables), must succeed.
check() {
    if eval "$3"; then ok "$1" "$2"; else fail "$1" "$2"; fi
}

# check_eq ID TEXT EXPECTED ACTUAL
check_eq() {
    if [ "$3" = "$4" ]; then
        ok "$1" "$2 = '$4'"
    else
        fail "$1" "$2: expected '$3', got '$4'"
    fi
}

# has FILE TEXT: the file holds the text as a fixed string.
has() { grep -qF -- "$2" "$1"; }
# has_line FILE LINE: the file holds the line exactly.
has_line() { grep -qxF -- "$2" "$1"; }

vm_verdict() { exit $VM_FAILED; }

# host_check ID TEXT KIND FILE: a check the guest cannot make (it has no JSON schema validator);
# the file goes to the host whole, with its SHA-256, and the host reports "ok ID:" or "FAIL ID:"
# (vm.sh, host_checks). KIND: record (an erase record: the schema and its own digest).
host_check() {
    if [ ! -f "$4" ]; then
        fail "$1" "$2 (there is no $4)"
        return
    fi
    echo "=== vmtest host-check $1 $3 $(sha256sum <"$4" | cut -d' ' -f1) $2"
    sed 's/^/> /' "$4"
    echo "=== vmtest host-check end"
}

# Runs a program with the given standard input text, keeping its output in FILE.out and its
# exit status in FILE.rc; shows both so that a failure can be read from the suite's output.
# run FILE INPUT COMMAND...
run() {
    file=$1 input=$2
    shift 2
    printf '%b' "$input" | "$@" >"$file.out" 2>&1
    echo $? >"$file.rc"
    echo "--- $* (exit $(cat "$file.rc"))"
    sed 's/^/| /' "$file.out"
    # An output that does not end its last line must not swallow the next check's line.
    [ -z "$(tail -c 1 "$file.out")" ] || echo
}
rc_of() { cat "$1.rc"; }

# Field of a drive of this machine in drives.conf:
# drive ROLE serial|model|firmware|wwn|size|attachment
drive() {
    awk -F'|' -v m="$VM_MACHINE" -v r="$2" -v f="$1" '
        $1 == m && $2 == f {
            if (r == "attachment") print $3; else if (r == "serial") print $4; else if (r == "model") print $5;
            else if (r == "firmware") print $6; else if (r == "wwn") print $7; else if (r == "size") print $8
        }' /vm/drives.conf
}

# smbios FIELD: this machine's SMBIOS System Information as QEMU was told it (machines.conf):
# manufacturer, product or serial.
smbios() { awk -F'|' -v m="$VM_MACHINE" -v f="$1" '$1 == m && $2 == f { print $3 }' /vm/machines.conf; }

# The serial an ATA drive reports, read by hdparm (the peer), or nothing.
ata_serial() { hdparm -I /dev/$1 2>/dev/null | sed -n 's/^[[:space:]]*Serial Number:[[:space:]]*//p' | sed 's/[[:space:]]*$//'; }

# The block device name (sda) of a drive of drives.conf. ATA drives are found by their
# serial; a USB or RAID disk by where it sits in sysfs.
vm_disk() {
    role=$1
    attach=$(drive $role attachment)
    [ -n "$attach" ] || return 1
    for d in /sys/block/sd*; do
        name=${d##*/}
        path=$(readlink -f $d)
        case $attach in
        usb) case $path in */usb*) echo $name && return 0 ;; esac ;;
        raid) [ "$(readlink -f $d/device/../../../driver 2>/dev/null | sed 's|.*/||')" = megaraid_sas ] && echo $name && return 0 ;;
        *) [ "$(ata_serial $name)" = "$(drive $role serial)" ] && echo $name && return 0 ;;
        esac
    done
    return 1
}

# PCI address (0000:00:1f.2) of the controller a disk hangs on.
pci_of() { readlink -f /sys/block/$1 | grep -o '[0-9a-f]\{4\}:[0-9a-f]\{2\}:[0-9a-f]\{2\}\.[0-9a-f]' | tail -n 1; }

# Sector I/O that bypasses the guest's page cache, so a read shows what the drive holds.
read_sector() { dd if=/dev/$1 bs=512 skip=$2 count=1 iflag=direct 2>/dev/null; }
write_sector() { dd of=/dev/$1 bs=512 seek=$2 count=1 oflag=direct conv=notrunc 2>/dev/null; }
# zeros DISK LBA: the sector was read and holds only zeros.
zeros() {
    read_sector $1 $2 >/tmp/sector.bin && [ "$(wc -c </tmp/sector.bin)" = 512 ] &&
        [ "$(tr -d '\000' </tmp/sector.bin | wc -c)" = 0 ]
}
# holds DISK LBA TEXT: the sector was read and begins with the text.
holds() { read_sector $1 $2 >/tmp/sector.bin && [ "$(head -c ${#3} /tmp/sector.bin)" = "$3" ]; }
# A recognisable sector: the text repeated to 512 bytes.
pattern() { yes "$1" | tr -d '\n' | head -c 512; }

# torvik_aborted FILE NAME: torvik printed "! 'NAME' COMMAND WAS ABORTED BY THE DEVICE !" with
# the returned STATUS 41h (DRDY, ERR) and ERROR 04h (ABRT) in the dump that follows it.
torvik_aborted() {
    grep -A8 -F "! '$2' COMMAND WAS ABORTED BY THE DEVICE !" $1 >/tmp/abort.txt &&
        has /tmp/abort.txt "Status   0x41" && has /tmp/abort.txt "Error    0x04"
}

# wipexa_aborted DEV COMMAND: the probe's CK_COND command came back as ABORTED COMMAND with
# ERROR 04h and STATUS 41h in its returned registers.
wipexa_aborted() {
    wipexa-vmprobe ata /dev/$1 $2 >$2.out 2>&1
    echo "--- wipexa-vmprobe ata /dev/$1 $2"
    sed 's/^/| /' $2.out
    grep -q "^result=720896 " $2.out && grep -q "^error=0x04 status=0x41 " $2.out
}
