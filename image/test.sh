#!/usr/bin/env bash
# `make test-image`: boots build/wipexa-boot.iso in QEMU (software emulation) as a USB stick on
# an xHCI controller, with AHCI drives attached, under SeaBIOS and under OVMF (UEFI), and from a
# CD under SeaBIOS, and by network (iPXE under SeaBIOS, from build/wipexa-boot/); drives the menu
# over the first serial port as an operator would, and checks:
#   - the drives are listed (node, model, serial number, size) before any question;
#   - a secure erase of a QEMU drive (which lacks the ATA Security feature set) is refused and
#     its data kept;
#   - what wipexa wrote in its working directory is on the stick's FAT partition after power-off
#     (read with mtools), or, from the CD, shown before power-off;
#   - QEMU ends by itself at power-off.
# The network boot lists the drives, stops a sanitize at its first question with Ctrl-C and powers
# off from the menu.
#
#   image/test.sh [BUILD_DIR] [BOOT...]      BOOT: bios-usb uefi-usb bios-cd bios-pxe (default: all)
#
# Two machines run at a time. Each leaves its serial output in BUILD_DIR/image-test/BOOT/serial.log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
die() { echo "image/test.sh: $*" >&2; exit 1; }
. "$here/../scripts/initramfs-lib.sh"

build=$(cd "${1:-build}" && pwd)
shift || true
boots=${*:-bios-usb uefi-usb bios-cd bios-pxe}
iso=$build/wipexa-boot.iso
[ -s "$iso" ] || die "$iso is missing: run 'make image' first"
need qemu-system-x86_64 mtype mdir mformat timeout od xorriso
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd

# The drives: the maker's (its model names the M300 line and its capacity) and another maker's.
maker_serial=VTA00000000000000042
maker_model="Vantrel SSD M300 256GB"
other_serial=ORB00000000000000007
other_model="Orbit Storage OS-512"
# A recognisable sector the refused erase must leave.
pattern_lba=2048
pattern() {
    local text=
    while [ ${#text} -lt 512 ]; do text+="wipexa image test $1 "; done
    printf '%s' "${text:0:512}"
}

# Start (512-byte sectors) of the FAT data partition: the third MBR entry.
data_offset() { od -A n -t u4 -j $((446 + 2 * 16 + 8)) -N 4 "$1" | tr -d ' '; }

one_boot() {
    local boot=$1 out=$build/image-test/$1 qemu_pid log seen=0 node status=0 rc
    rm -rf "$out" && mkdir -p "$out"
    log=$out/serial.log
    : >"$log"
    truncate -s 1G "$out/maker.img"
    truncate -s 256M "$out/other.img"
    pattern "$boot" | dd of="$out/maker.img" bs=512 seek=$pattern_lba conv=notrunc status=none

    local args=(-machine q35 -accel tcg -m 768 -smp 1 -nodefaults -display none -no-reboot
        -serial "pipe:$out/serial"
        -drive "if=none,id=maker,file=$out/maker.img,format=raw"
        -device "ide-hd,drive=maker,bus=ide.0,model=$maker_model,serial=$maker_serial,ver=M3A10100"
        -drive "if=none,id=other,file=$out/other.img,format=raw"
        -device "ide-hd,drive=other,bus=ide.1,model=$other_model,serial=$other_serial,ver=OS1.02")
    case $boot in
    *-usb)
        # A decoy: another drive whose file system carries the data partition's label. The image
        # must keep to its own stick's partition.
        mformat -i "$out/other.img" -T $((256 * 2048)) -h 64 -s 32 -v WIPEXA_DATA ::
        cp --sparse=always "$iso" "$out/stick.img"
        args+=(-device qemu-xhci,id=xhci
            -drive "if=none,id=stick,file=$out/stick.img,format=raw"
            -device "usb-storage,bus=xhci.0,drive=stick,bootindex=0")
        ;;
    *-cd)
        args+=(-drive "if=none,id=cd,file=$iso,format=raw,media=cdrom,readonly=on"
            -device "ide-cd,drive=cd,bus=ide.2,bootindex=0")
        ;;
    *-pxe)
        # QEMU's own user network: its DHCP and TFTP server hand out the iPXE script.
        args+=(-netdev "user,id=net,tftp=$build/wipexa-boot,bootfile=wipexa.ipxe"
            -device "e1000,netdev=net,bootindex=0")
        ;;
    esac
    if [[ $boot == uefi-* ]]; then
        cp "$ovmf_vars" "$out/vars.fd"
        args+=(-drive "if=pflash,format=raw,readonly=on,file=$ovmf_code" -drive "if=pflash,format=raw,file=$out/vars.fd")
    fi

    mkfifo "$out/serial.in" "$out/serial.out"
    local started=$SECONDS
    timeout -k 10 900 qemu-system-x86_64 "${args[@]}" >"$out/qemu.txt" 2>&1 &
    qemu_pid=$!
    cat "$out/serial.out" >"$log" &
    local cat_pid=$!
    # Read-write, so that the open does not wait for QEMU.
    exec {to_guest}<>"$out/serial.in"

    fail() { echo "$boot: FAIL: $*"; status=1; }
    ok() { echo "$boot: ok: $*"; }
    # expect TEXT SECONDS: waits for TEXT in what the guest printed after the last text found.
    expect() {
        local text=$1 limit=$2 end=$((SECONDS + $2)) at
        while :; do
            at=$(tail -c +$((seen + 1)) "$log" | grep -a -b -o -F -- "$text" | head -n 1 | cut -d: -f1 || true)
            if [ -n "$at" ]; then
                seen=$((seen + at + ${#text}))
                return 0
            fi
            if [ $SECONDS -ge $end ] || ! kill -0 $qemu_pid 2>/dev/null; then
                fail "no \"$text\" within $limit s"
                return 1
            fi
            sleep 1
        done
    }
    send() { printf '%s\r' "$1" >&$to_guest; }

    # The operator's secure erase of the maker's drive, refused by the drive; then power-off.
    erase_dialogue() {
        if [ $status = 0 ] && expect "Choose 1-6: " 60; then send 1; fi
        if [ $status = 0 ] && expect "Enter the Device Name (e.g., /dev/sda) : " 120; then send "$node"; fi
        if [ $status = 0 ] && expect "Do you want to continue (Y/N)?" 60; then send Y; fi
        if [ $status = 0 ] && expect "Security Erase Is Not Supported By SSD" 120; then
            ok "the secure erase of $node was refused"
        fi
        if [ $status = 0 ] && expect "Do you want to Secure Erase another drive (Y/N)?" 60; then send N; fi
        if [ $status = 0 ] && expect "The system will be shut down. Please remove the USB drive." 60; then
            if [[ $boot == *-cd ]]; then
                expect "Written during this session, kept in memory only" 30 && expect "===== wipexa_log.txt (" 5 &&
                    ok "the trace is shown before power-off"
            else
                expect "Everything is written to the stick; it may be removed." 30 && ok "the stick was unmounted"
            fi
        fi
        if [ $status = 0 ] && expect "Press Enter to power off." 30; then send ""; fi
    }

    if expect "Press Enter to use this console." 480; then
        ok "booted and listed the drives in $((SECONDS - started)) s"
        local listing
        listing=$(tr -d '\r' <"$log")
        node=$(grep -a -F "$maker_serial" <<<"$listing" | grep -a -o '/dev/sd[a-z]*' | head -n 1 || true)
        grep -a -q -E "^  /dev/sd[a-z]+ +1\.1 GB +$maker_model +$maker_serial\$" <<<"$listing" &&
            ok "the maker's drive is listed: node, size, model, serial" ||
            fail "the maker's drive is not listed with its node, size, model and serial"
        grep -a -q -E "^  /dev/sd[a-z]+ +268\.4 MB +$other_model +$other_serial\$" <<<"$listing" &&
            ok "the other drive is listed" || fail "the other drive is not listed"
        if [[ $boot == *-usb ]]; then
            grep -a -q -E '^  /dev/sd[a-z]+ +[0-9.]+ MB +QEMU QEMU HARDDISK +.*\(this boot medium\)$' <<<"$listing" &&
                ok "the stick is marked as the boot medium" || fail "the stick is not marked as the boot medium"
            grep -a -q "what the programs write goes to the stick's WIPEXA_DATA partition" <<<"$listing" &&
                ok "the stick's data partition is writable" || fail "the data partition was not taken"
        elif [[ $boot == *-cd ]]; then
            grep -a -q -E 'the WIPEXA_DATA partition \(/dev/loop[0-9]+p3\) is read-only' <<<"$listing" &&
                ok "the CD's data partition is found and taken as read-only" ||
                fail "the CD's data partition is not named read-only"
        else
            grep -a -q "no WIPEXA_DATA partition: what the programs write is kept in memory" <<<"$listing" &&
                ok "without a stick, files are kept in memory" || fail "the network boot does not say where files go"
        fi
        send ""
    fi
    if [[ $boot == *-pxe ]]; then
        # Ctrl-C at wipexa's first question stops wipexa and leaves the operator at the menu.
        if [ $status = 0 ] && expect "Choose 1-6: " 60; then send 2; fi
        if [ $status = 0 ] && expect "Enter the Device Name (e.g., /dev/sda) : " 120; then printf '\003' >&$to_guest; fi
        if [ $status = 0 ] && expect "wipexa was stopped." 30 && expect "Choose 1-6: " 30; then
            ok "Ctrl-C stopped wipexa and the menu came back"
            send 6
        fi
        if [ $status = 0 ] && expect "Powering off." 60; then ok "powered off from the menu"; fi
    else
        erase_dialogue
    fi
    rc=0
    local end=$((SECONDS + 120))
    [ $status = 0 ] || end=$SECONDS
    while kill -0 $qemu_pid 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 1; done
    if kill -0 $qemu_pid 2>/dev/null; then
        [ $status != 0 ] || fail "QEMU did not end by itself at power-off"
        kill $qemu_pid 2>/dev/null || true
    fi
    wait $qemu_pid || rc=$?
    exec {to_guest}>&-
    kill $cat_pid 2>/dev/null || true
    wait $cat_pid 2>/dev/null || true
    if [ $status = 0 ]; then
        [ $rc = 0 ] && ok "QEMU ended by itself (exit 0) after $((SECONDS - started)) s" || fail "QEMU exited with $rc"
    fi

    cmp -s <(pattern "$boot") <(dd if="$out/maker.img" bs=512 skip=$pattern_lba count=1 status=none) &&
        ok "the refused drive's data is kept" || fail "the refused drive's data changed"

    if [[ $boot == *-usb ]]; then
        local stick="$out/stick.img@@$(($(data_offset "$out/stick.img") * 512))"
        mdir -i "$stick" -b :: >"$out/data-partition.txt" 2>&1 || true
        if mtype -i "$stick" ::/wipexa_log.txt >"$out/wipexa_log.txt" 2>/dev/null && [ -s "$out/wipexa_log.txt" ]; then
            ok "wipexa's trace is on the stick's FAT partition after power-off ($(wc -l <"$out/wipexa_log.txt") lines)"
        else
            fail "no wipexa_log.txt on the stick's FAT partition (it holds: $(tr '\n' ' ' <"$out/data-partition.txt"))"
        fi
        mdir -i "$out/other.img" -b :: 2>/dev/null | grep -q -v -x '::/' &&
            fail "the decoy drive with the data partition's label was written to" ||
            ok "the decoy drive with the data partition's label was left alone"
        # The record of the refused erase is on the stick (FAT: no hard links), under the drive's serial.
        local record
        record=$(mdir -i "$stick" -b ::/wipexa-records 2>/dev/null | grep "/$maker_serial-[0-9TZ]*\.json$" | head -n 1 || true)
        if [ -n "$record" ] && mtype -i "$stick" "$record" 2>/dev/null | grep -q '"outcome": "refused"'; then
            ok "the refused erase's record is on the stick"
        else
            fail "no record of the refused erase on the stick (wipexa-records holds: $(mdir -i "$stick" -b ::/wipexa-records 2>&1 | tr '\n' ' '))"
        fi
    fi
    if [ $status != 0 ]; then
        echo "--- $boot: the last serial output ($log):"
        tail -n 60 "$log" | tr -d '\r'
    fi
    return $status
}

# The kernel line of the medium and of the network boot files.
line="libata.allow_tpm=1 console=tty0 console=ttyS0"
medium=$build/image-test/medium
rm -rf "$medium" && mkdir -p "$medium"
xorriso -osirrox on -indev "$iso" -extract /boot/grub/grub.cfg "$medium/grub.cfg" \
    -extract /boot/vmlinuz "$medium/vmlinuz" -extract /boot/initrd.img "$medium/initrd.img" >/dev/null 2>&1 ||
    die "cannot read the medium's /boot"
grep -q -- "linux /boot/vmlinuz $line" "$medium/grub.cfg" || die "the medium's kernel line lacks '$line'"
grep -q -- "$line" "$build/wipexa-boot/cmdline" || die "wipexa-boot/cmdline lacks '$line'"
for f in vmlinuz initrd.img; do
    cmp -s "$build/wipexa-boot/$f" "$medium/$f" || die "build/wipexa-boot/$f is not the medium's /boot/$f"
done

status=0
pids=()
names=()
for boot in $boots; do
    case $boot in bios-usb | uefi-usb | bios-cd | bios-pxe) ;; *) die "unknown boot '$boot' (bios-usb, uefi-usb, bios-cd, bios-pxe)" ;; esac
    [[ $boot != uefi-* ]] || [ -r "$ovmf_code" ] || die "$ovmf_code is missing: install ovmf"
    one_boot "$boot" >"$build/image-test.$boot.txt" 2>&1 &
    pids+=($!)
    names+=("$boot")
    # Two machines at a time: each takes one core under software emulation.
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}" || status=1
        cat "$build/image-test.${names[0]}.txt"
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$build/image-test.${names[$i]}.txt"
done
passed=$(cat "$build"/image-test.*.txt | grep -c ': ok: ' || true)
failed=$(cat "$build"/image-test.*.txt | grep -c ': FAIL: ' || true)
rm -f "$build"/image-test.*.txt
echo "test-image: $passed passed, $failed failed"
exit $status
