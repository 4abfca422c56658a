# machines: q35 pc
# Whole-drive TRIM of the drive named, nothing else: on AHCI (q35) and on PIIX IDE (pc), where
# DATA SET MANAGEMENT must go as the DMA command it is. The data is checked with dd.
target=$(vm_disk trim)
last=$(($(cat /sys/block/$target/size) - 1))
for role in maker other trim; do
    disk=$(vm_disk $role)
    for lba in 0 100 $last; do pattern "$role-$lba " | write_sector $disk $lba; done
done

# The operator's "no" trims nothing.
run declined "no\n" torvik -trim -dev "$(drive trim serial)"
check torvik-trim-declined "\"no\" at the confirmation: non-zero exit, the data kept" \
    '[ "$(rc_of declined)" != 0 ] && holds $target 0 "trim-0 " && holds $target $last "trim-$last "'

run trim "" torvik -trim -s -dev "$(drive trim serial)"
[ "$(rc_of trim)" = 0 ] || grep -A1 '^CDB:' torvik.log
check_eq torvik-trim-exit "torvik -trim exit status" 0 "$(rc_of trim)"
check torvik-trim-complete "torvik says COMPLETE!" 'has trim.out "COMPLETE!"'
named="Selected Drive: /dev/$target - Model[$(drive trim model)] - S/N[$(drive trim serial)]"
check torvik-trim-named "the drive is named before the TRIM, on the console and in the log" \
    'has trim.out "$named" && has torvik.log "$named"'
# QEMU's drives have no Host Protected Area feature set: nothing hidden is named, nothing offered.
check torvik-trim-no-hidden "no hidden area named on a drive without the HPA feature set" '! has trim.out "Hidden"'
check torvik-trim-zeros "LBA 0, 100 and $last of the trimmed drive read zeros" \
    'zeros $target 0 && zeros $target 100 && zeros $target $last'
for role in maker other; do
    disk=$(vm_disk $role)
    check torvik-trim-spares-$role "the $role drive keeps its data" \
        'holds $disk 0 "$role-0 " && holds $disk 100 "$role-100 " && holds $disk $last "$role-$last "'
done

# wipexa's TRIM builder (DMA protocol) on one range, its neighbours untouched.
for lba in 199 200 207 208; do pattern "w-$lba " | write_sector $target $lba; done
wipexa-vmprobe trim /dev/$target 200 8 >wtrim.out 2>&1
sed 's/^/| /' wtrim.out
check wipexa-trim "wipexa's TRIM of LBA 200-207 succeeds" 'grep -q "^result=0 " wtrim.out'
check wipexa-trim-range "LBA 200 and 207 read zeros, 199 and 208 keep their data" \
    'zeros $target 200 && zeros $target 207 && holds $target 199 "w-199 " && holds $target 208 "w-208 "'
