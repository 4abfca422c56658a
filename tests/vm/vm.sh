#!/usr/bin/env bash
# The real-kernel suite, host side. Runs the production torvik and wipexa against Linux's own
# SATA stack: Debian's kernels under QEMU (software emulation), a small initramfs built here,
# and the emulated drives of drives.conf.
#
#   vm.sh initramfs BUILD_DIR KERNEL OUT_DIR            KERNEL: 6.1 or 6.12
#   vm.sh boot      BUILD_DIR KERNEL MACHINE OUT_DIR    MACHINE: q35 or pc
#   vm.sh check     KERNEL MACHINE OUT_DIR SCENARIO
#
# `boot` runs every scenario of guest/scenarios that names the machine and keeps what the
# guest printed; `check` judges one scenario from it, against expected-failures. A missing
# QEMU, kernel or tool is an error, never a skip.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "vm.sh: $*" >&2; exit 1; }

# need, kernel_release, stage_program, stage_modules: shared with the boot image.
. "$here/../../scripts/initramfs-lib.sh"

cmd_initramfs() {
    local build=$1 series=$2 out=$3 release stage module name
    need qemu-system-x86_64 busybox cpio gzip modprobe xz mke2fs hdparm
    release=$(kernel_release "$series")
    for name in torvik wipexa tests/vm/wipexa-vmprobe; do
        [ -x "$build/$name" ] || die "$build/$name is missing: build first (make build)"
    done
    file -L "$(command -v busybox)" | grep -q 'statically linked' || die "busybox is not the static one: install busybox-static"

    stage=$out/root
    rm -rf "$stage" && mkdir -p "$stage"/{bin,dev,proc,sys,tmp,etc,newroot,lib/modules}
    install -m 0755 "$(command -v busybox)" "$stage/bin/busybox"
    ln -s ../proc/self/mounts "$stage/etc/mtab"
    for name in torvik wipexa tests/vm/wipexa-vmprobe; do stage_program "$stage" "$build/$name" "usr/local/bin/${name##*/}"; done
    stage_program "$stage" "$(command -v hdparm)" usr/sbin/hdparm

    stage_modules "$stage" "$release" ahci ata_piix sd_mod usb_storage xhci_pci megaraid_sas ext4

    install -m 0755 "$here/guest/init" "$stage/init"
    mkdir -p "$stage/vm"
    cp -r "$here/guest/lib.sh" "$here/guest/scenarios" "$here/drives.conf" "$here/machines.conf" "$stage/vm/"
    echo "$release" >"$stage/etc/vm-kernel"
    cp "/boot/vmlinuz-$release" "$out/vmlinuz"
    (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out/initramfs.gz"
    echo "initramfs for $release: $(du -h "$out/initramfs.gz" | cut -f1)"
}

# A disk whose first partition holds an ext2 copy of the staging tree: the pc machine's
# root drive, so that / really lies on an emulated drive.
make_root_disk() {
    local image=$1 stage=$2 size_mib=64 start=2048 sectors
    sectors=$((size_mib * 2048 - start))
    rm -f "$image" && truncate -s "${size_mib}M" "$image"
    mke2fs -q -F -t ext2 -L vmroot -d "$stage" -E offset=$((start * 512)) "$image" $((sectors / 2))k
    # MBR: one Linux partition from sector 2048 to the end.
    le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    printf "\\x00\\xfe\\xff\\xff\\x83\\xfe\\xff\\xff$(le32 $start)$(le32 $sectors)" |
        dd of="$image" bs=1 seek=446 conv=notrunc status=none
    printf '\x55\xaa' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
}

# QEMU's -smbios option for the machine's System Information in machines.conf (a comma inside
# a value is written twice, as QEMU's option syntax asks).
smbios_option() {
    local option=type=1 m field value
    while IFS='|' read -r m field value; do
        case $m in '#'* | '') continue ;; esac
        [ "$m" = "$1" ] || continue
        option+=",$field=${value//,/,,}"
    done <"$here/machines.conf"
    [ "$option" != type=1 ] || die "machines.conf has no SMBIOS fields for $1"
    echo "$option"
}

# Kernel parameters of each boot: together the four boots cover strict and relaxed /dev/mem
# and libata.allow_tpm off and on, on both kernels and both controller kinds.
boot_params() {
    case $1/$2 in
    6.1/q35) echo "iomem=relaxed libata.allow_tpm=1" ;;
    6.12/q35) echo "" ;;
    6.1/pc) echo "vm.root=dev-root" ;;
    6.12/pc) echo "vm.root=partition libata.allow_tpm=1" ;;
    esac
}

cmd_boot() {
    local build=$1 series=$2 machine=$3 out=$4 kdir
    need qemu-system-x86_64 timeout
    kdir=$(dirname "$out")
    [ -s "$kdir/initramfs.gz" ] && [ -s "$kdir/vmlinuz" ] || die "no initramfs in $kdir: run 'vm.sh initramfs' first"
    rm -rf "$out" && mkdir -p "$out/disks"

    local args=() ndisks=0 usb=0 raid=0 piix=0 role attach serial model fw wwn size image extra bus
    case $machine in
    q35) args+=(-machine q35) ;;
    pc) args+=(-machine pc) ;;
    *) die "unknown machine '$machine' (q35 or pc)" ;;
    esac
    while IFS='|' read -r m role attach serial model fw wwn size; do
        [ "$m" = "$machine" ] || continue
        image=$out/disks/$role.img
        if [ "$role" = root ]; then
            make_root_disk "$image" "$kdir/root"
        else
            truncate -s "$size" "$image"
        fi
        args+=(-drive "if=none,id=$role,file=$image,format=raw,discard=unmap,cache=unsafe")
        extra=
        [ "$wwn" = - ] || extra=",wwn=$wwn"
        case $attach in
        ahci.*) args+=(-device "ide-hd,drive=$role,bus=ide.${attach#ahci.},model=$model,serial=$serial,ver=$fw,discard_granularity=512$extra") ;;
        ide.*)
            bus=${attach#ide.}
            args+=(-device "ide-hd,drive=$role,bus=ide.${bus%.*},unit=${bus#*.},model=$model,serial=$serial,ver=$fw,discard_granularity=512$extra")
            ;;
        piix.*)
            # A PIIX IDE controller of its own beside the machine's AHCI one (q35 has none).
            if [ $piix = 0 ]; then args+=(-device piix3-ide,id=piix); piix=1; fi
            bus=${attach#piix.}
            args+=(-device "ide-hd,drive=$role,bus=piix.${bus%.*},unit=${bus#*.},model=$model,serial=$serial,ver=$fw,discard_granularity=512$extra")
            ;;
        usb)
            if [ $usb = 0 ]; then args+=(-device qemu-xhci,id=xhci); usb=1; fi
            args+=(-device "usb-storage,bus=xhci.0,drive=$role,serial=$serial")
            ;;
        raid)
            if [ $raid = 0 ]; then args+=(-device megasas,id=raid); raid=1; fi
            args+=(-device "scsi-hd,bus=raid.0,drive=$role,vendor=VMRAID,product=$model,ver=$fw,serial=$serial")
            ;;
        *) die "drives.conf: unknown attachment '$attach'" ;;
        esac
        ndisks=$((ndisks + 1))
    done <"$here/drives.conf"
    [ $ndisks -gt 0 ] || die "drives.conf has no drive for $machine"
    args+=(-smbios "$(smbios_option "$machine")")

    local cmdline="console=ttyS0 panic=-1 loglevel=4 vm.machine=$machine vm.disks=$ndisks $(boot_params "$series" "$machine")"
    echo "booting $(cat "$kdir/root/etc/vm-kernel") on $machine: $cmdline"
    local started=$SECONDS rc=0
    timeout -k 10 "${VM_BOOT_TIMEOUT:-480}" qemu-system-x86_64 -accel tcg -m 768 -smp 1 -nodefaults \
        -display none -no-reboot "${args[@]}" \
        -kernel "$kdir/vmlinuz" -initrd "$kdir/initramfs.gz" -append "$cmdline" \
        -serial "file:$out/console.log" -serial "file:$out/results.log" || rc=$?
    tr -d '\r' <"$out/results.log" >"$out/results.txt"
    echo "guest ran $((SECONDS - started)) s, QEMU exit $rc"
    if ! grep -q '^=== vmtest done' "$out/results.txt" || grep -q '^=== vmtest setup failed' "$out/results.txt"; then
        echo "--- guest output (results.txt):"
        cat "$out/results.txt"
        echo "--- last kernel messages (console.log):"
        tail -n 40 "$out/console.log" | tr -d '\r'
        die "the guest did not finish its scenarios (QEMU exit $rc)"
    fi
    [ $rc = 0 ] || die "QEMU exited with $rc"
    grep '^=== vmtest end' "$out/results.txt" || true
}

# The checks a scenario left to the host (host_check in guest/lib.sh): each file came with its
# SHA-256 and is checked here as its kind asks; the verdicts are "ok ID:" and "FAIL ID:" lines,
# judged like the guest's own. record: an erase record, against the schema and its own digest.
host_checks() {
    local section=$1 dir=$2 id kind sum text file out
    rm -rf "$dir" && mkdir -p "$dir"
    awk -v dir="$dir" '
        $0 == "=== vmtest host-check end" { if (file != "") close(file); file = ""; next }
        /^=== vmtest host-check / { file = dir "/" $4; printf "" >file; next }
        file != "" && /^> / { print substr($0, 3) >file }
    ' <<<"$section"
    while read -r _ _ _ id kind sum text; do
        file=$dir/$id
        if [ "$(sha256sum <"$file" | cut -d' ' -f1)" != "$sum" ]; then
            echo "FAIL $id: $text (the file did not arrive whole)"
            continue
        fi
        case $kind in
        record)
            if out=$(python3 "$here/../wipexa_front/check_record.py" \
                "$here/../../doc/schemas/wipexa-erase-record-1.json" "$file" 2>&1); then
                echo "ok $id: $text"
            else
                echo "FAIL $id: $text"
                sed 's/^/| /' <<<"$out"
            fi
            ;;
        *) echo "FAIL $id: unknown host check '$kind'" ;;
        esac
    done < <(grep '^=== vmtest host-check ' <<<"$section" | grep -vx '=== vmtest host-check end')
}

# Judges one scenario: every "FAIL id:" line is a failure unless expected-failures lists it for
# this boot; a listed check that passed (or never ran) fails too, so the list cannot go stale.
cmd_check() {
    local series=$1 machine=$2 out=$3 scenario=$4 section status=0 id listed reason
    [ -s "$out/results.txt" ] || die "no guest output in $out: the boot of $series/$machine failed"
    section=$(awk -v s="$scenario" '$0 == "=== vmtest begin " s { on = 1 } on { print } $0 ~ "^=== vmtest end " s " " { on = 0 }' \
        "$out/results.txt")
    [ -n "$section" ] || die "scenario $scenario did not run on $series/$machine"
    echo "$section"
    grep -q "^=== vmtest end $scenario " <<<"$section" || die "scenario $scenario did not finish"
    if grep -q '^=== vmtest host-check ' <<<"$section"; then
        local verdicts
        need python3
        verdicts=$(host_checks "$section" "$out/host-checks/$scenario")
        echo "--- checked on the host"
        echo "$verdicts"
        section+=$'\n'"$verdicts"
    fi
    grep -q '^\(ok\|FAIL\) ' <<<"$section" || die "scenario $scenario made no check"

    listed=$(awk -v k="$series" -v m="$machine" -v s="$scenario" \
        '!/^#/ && NF >= 4 && $1 == k && $2 == m && $3 == s { print $4 }' "$here/expected-failures")
    for id in $(sed -n 's/^FAIL \([^:]*\):.*/\1/p' <<<"$section"); do
        if grep -qx "$id" <<<"$listed"; then
            reason=$(awk -v k="$series" -v m="$machine" -v s="$scenario" -v i="$id" \
                '$1 == k && $2 == m && $3 == s && $4 == i { $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print }' \
                "$here/expected-failures")
            echo "EXPECTED FAILURE $id (known fault: $reason)"
        else
            status=1
        fi
    done
    for id in $listed; do
        if grep -q "^ok $id:" <<<"$section"; then
            echo "UNEXPECTED PASS $id: the fault is mended; remove its line from tests/vm/expected-failures"
            status=1
        elif ! grep -q "^FAIL $id:" <<<"$section"; then
            echo "STALE ENTRY $id: expected-failures names a check this scenario does not make"
            status=1
        fi
    done
    return $status
}

case ${1:-} in
initramfs) [ $# = 4 ] || die "usage: vm.sh initramfs BUILD_DIR KERNEL OUT_DIR"; cmd_initramfs "$2" "$3" "$4" ;;
boot) [ $# = 5 ] || die "usage: vm.sh boot BUILD_DIR KERNEL MACHINE OUT_DIR"; cmd_boot "$2" "$3" "$4" "$5" ;;
check) [ $# = 5 ] || die "usage: vm.sh check KERNEL MACHINE OUT_DIR SCENARIO"; cmd_check "$2" "$3" "$4" "$5" ;;
*) die "usage: vm.sh initramfs|boot|check ..." ;;
esac
