# machines: q35 pc
# What wipexa leaves behind when a real drive refuses the erase: QEMU's drives have neither the
# security nor the sanitize feature set, so each erase ends with exit status 3 and a "refused"
# record, valid against the schema, that names this machine as its SMBIOS tables do (QEMU was
# told them: machines.conf); the drive's first, middle and last sectors still hold what they held.
disk=$(vm_disk maker)
serial=$(drive maker serial)
size=$(cat /sys/block/$disk/size)
lbas="0 $((size / 2)) $((size - 1))"
for lba in $lbas; do pattern "records-$lba " | write_sector $disk $lba; done
kept() {
    for lba in $lbas; do holds $disk $lba "records-$lba " || return 1; done
}
host_block="\"host\": {\"manufacturer\": \"$(smbios manufacturer)\", \"product\": \"$(smbios product)\", \"serial\": \"$(smbios serial)\","

# se keeps its records where the boot image's run does (wipexa-records/ in the current
# directory); sanitize is given a directory.
for command in se sanitize; do
    dir=wipexa-records
    [ $command = se ] || dir=sanitize-records
    if [ $command = se ]; then
        run $command "/dev/$disk\nY\nN\n" wipexa se
    else
        run $command "/dev/$disk\nY\nN\n" wipexa sanitize --records $dir
    fi
    check_eq $command-exit "wipexa $command exit status: refused" 3 "$(rc_of $command)"
    check_eq $command-records "records in $dir" 1 "$(ls $dir/*.json 2>/dev/null | wc -l)"
    record=$(ls $dir/*.json 2>/dev/null | head -n 1)
    check $command-name "named by the drive's serial and the UTC time" \
        'echo "${record##*/}" | grep -qx "$serial-[0-9]\{8\}T[0-9]\{6\}Z\.json"'
    check $command-refused "the outcome: refused" 'has "$record" "\"outcome\": \"refused\""'
    check $command-confirmed "the operator's Y is recorded" 'has "$record" "\"confirmation\": \"Y\""'
    check $command-drive "the drive's serial number" 'has "$record" "\"serial\": \"$serial\""'
    check $command-firmware "the drive's firmware revision, without the blank that pads it" \
        'has "$record" "\"firmware\": \"$(drive maker firmware)\","'
    check $command-host "the machine as its SMBIOS tables name it" 'has "$record" "$host_block"'
    check $command-kernel "the running kernel" 'has "$record" "\"kernel\": \"$(uname -r)\""'
    check $command-text "the record for a person names the machine's serial" \
        'has_line "${record%.json}.txt" "Host serial:        $(smbios serial)"'
    host_check $command-schema "the record is valid against its schema and its own digest" record "$record"
    check $command-kept "the drive's data untouched" kept
done
