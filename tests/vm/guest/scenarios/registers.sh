# machines: q35 pc
# The registers a drive returns, as the kernel passes them up in its sense data: aborted
# commands (fixed-format sense, laid out differently by 6.1 and 6.12) and completed CK_COND
# commands (descriptor sense). Both programs must read them as the drive sent them:
# STATUS 41h (DRDY, ERR) and ERROR 04h (ABRT) for every abort.
disk=$(vm_disk maker)
serial=$(drive maker serial)
id=$(torvik -devscan | awk -v s="$serial" '$0 ~ s { print $1 }')

# torvik: the commands it sends whatever IDENTIFY says, each aborted by the drive.
run shell "dev $id\ndco\nlogs\nsmrs\nquit\n" torvik
check torvik-abort-dco "DCO IDENTIFY decoded as aborted, STATUS 41h ERROR 04h" \
    'torvik_aborted shell.out "Device Configuration Overlay"'
check torvik-abort-log "READ LOG EXT decoded as aborted, STATUS 41h ERROR 04h" 'torvik_aborted shell.out "Read Log Ext"'
# 6.1 sends fixed sense with the registers at bytes 8-11 and VALID clear; 6.12 lays them out as
# SAT-4 does, VALID set.
[ "$VM_KERNEL" = 6.1 ] && form=0x70 || form=0xf0
check torvik-fixed "the kernel sent fixed sense ($form) for the aborts" 'grep -q "^Sense data: $form 0x00 0x0b " torvik.log'
check torvik-dco-failed "dco says it failed" 'has shell.out "!! Failed to get DCO Identification Information of device !!"'
check torvik-logs-failed "logs says it failed" 'has shell.out "!! Read LOG_DIRECTORY Failed !!"'
check torvik-smrs "SMART RETURN STATUS read from the returned LBA (descriptor sense)" \
    'has shell.out "!! NORMAL: Device Is Reporting Normal Operational Condition !!"'

head -c 1024 /dev/zero >image.bin
run ffu "" torvik -ffu image.bin -dev "$serial"
check_eq torvik-ffu-exit "firmware download refused by the drive: exit status" 11 "$(rc_of ffu)"
check torvik-ffu-abort "DOWNLOAD MICROCODE decoded as aborted, STATUS 41h ERROR 04h" 'torvik_aborted ffu.out "Download Microcode"'
check torvik-ffu-nosuccess "no success line after the refusal" '! grep -qi success ffu.out'

# wipexa's device access, with CK_COND so that the registers come back into the command.
for command in security-erase-prepare sanitize-status download-microcode read-log-ext dco-identify; do
    check wipexa-abort-$command "$command: ABORTED COMMAND, ERROR 04h, STATUS 41h" 'wipexa_aborted $disk $command'
done

# Completed commands whose answer is in the returned registers.
max=$(($(cat /sys/block/$disk/size) - 1))
for command in check-power-mode smart-return-status read-native-max-ext; do
    wipexa-vmprobe ata /dev/$disk $command >$command.out 2>&1
    echo "--- wipexa-vmprobe ata /dev/$disk $command"
    sed 's/^/| /' $command.out
done
check wipexa-power "CHECK POWER MODE: COUNT FFh (active)" \
    'grep -q "^result=0 " check-power-mode.out && grep -q "^error=0x00 status=0x50 count=0xff " check-power-mode.out'
check wipexa-smart "SMART RETURN STATUS: LBA C24F00h (no threshold exceeded)" \
    'grep -q "^result=0 " smart-return-status.out && grep -q "lba=0xc24f00$" smart-return-status.out'
check wipexa-native-max "READ NATIVE MAX ADDRESS EXT: all 48 LBA bits of $max" \
    'grep -q "^result=0 " read-native-max-ext.out && grep -q "lba=0x$(printf %012x $max)$" read-native-max-ext.out'

# The same through wipexa's builders.
wipexa-vmprobe smart-status /dev/$disk >smart-builder.out 2>&1
wipexa-vmprobe native-max /dev/$disk >native-builder.out 2>&1
cat smart-builder.out native-builder.out | sed 's/^/| /'
check wipexa-smart-builder "SMART status builder says good" 'grep -qx smart=2 smart-builder.out'
check wipexa-native-max-builder "native max builder reads $max" 'grep -qx "maxlba=$max" native-builder.out'
