# machines: q35 pc
# wipexa's firmware update on a real kernel: QEMU's drives abort DOWNLOAD MICROCODE, as many
# controllers' emulations and drives in the field do. They also say (IDENTIFY words 119/120) that
# they take no segmented download, so the image goes whole, in one command. The update must end
# in "Firmware Update failed" with the drive's reason and the revision it still runs, read again
# from the drive, never in a success; a media-less update ("ml") of the same drive fails the same way.
disk=$(vm_disk trim)
serial=$(drive trim serial)
firmware=$(drive trim firmware)
# An image for this drive's product line and capacity (letter 7 of the name: 256GB), small enough
# for one command on either host; its contents are the drive's business, and this drive refuses any.
dd if=/dev/urandom of=M3105ABL.bin bs=1024 count=60 2>/dev/null
printf '<update>\n<model>Vantrel SSD M3</model>\n<fwversion>M31R003</fwversion>\n<dependency>%s</dependency>\n</update>\n' \
    "$firmware" >device_properties.xml
revision() { hdparm -I /dev/$disk 2>/dev/null | sed -n 's/^[[:space:]]*Firmware Revision:[[:space:]]*//p' | sed 's/[[:space:]]*$//'; }

run ffu "/dev/$disk\nY\nN\n" wipexa ffu "$serial" M3105ABL.bin
check ffu-listed "the drive is listed for the update" 'has ffu.out "/dev/$disk  $(drive trim model)  $firmware"'
check ffu-failed "the aborted download: \"Firmware Update failed\", the revision the drive runs, no success" \
    'has ffu.out "Firmware Update failed" && has ffu.out "Reason: Command aborted." &&
     has ffu.out "The drive still runs firmware $firmware." && ! has ffu.out "done successfully"'
check_eq ffu-revision "firmware revision after the failed update" "$firmware" "$(revision)"
check_eq ffu-exit "wipexa ffu exit status: failed" 4 "$(rc_of ffu)"

run ml "" wipexa ml "$serial" M3105ABL.bin
check ml-failed "media-less: the aborted download fails, no success" \
    'has ml.out "Firmware Update failed" && has ml.out "Reason: Command aborted." &&
     has ml.out "The drive still runs firmware $firmware." && ! has ml.out "done successfully"'
check_eq ml-revision "firmware revision after the failed media-less update" "$firmware" "$(revision)"
check_eq ml-exit "wipexa ml exit status: failed" 4 "$(rc_of ml)"
