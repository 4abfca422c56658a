# machines: q35 pc
# wipexa's firmware update on a real kernel: QEMU's drives abort DOWNLOAD MICROCODE, as many
# controllers' emulations and drives in the field do. The update must end in "Firmware Update
# failed" with the drive's reason, never in a success, and the drive keeps its firmware; a
# media-less update ("ml") of the same drive fails the same way.
disk=$(vm_disk trim)
serial=$(drive trim serial)
firmware=$(drive trim firmware)
# An image for this drive's product line and capacity (letter 7 of the name: 256GB); its
# contents are the drive's business, and this drive refuses any.
dd if=/dev/urandom of=M3105ABL.bin bs=1024 count=130 2>/dev/null
printf '<update>\n<model>Vantrel SSD M3</model>\n<fwversion>M31R003</fwversion>\n<dependency>%s</dependency>\n</update>\n' \
    "$firmware" >device_properties.xml
revision() { hdparm -I /dev/$disk 2>/dev/null | sed -n 's/^[[:space:]]*Firmware Revision:[[:space:]]*//p' | sed 's/[[:space:]]*$//'; }

run ffu "/dev/$disk\nY\nN\n" wipexa ffu "$serial" M3105ABL.bin
check ffu-listed "the drive is listed for the update" 'has ffu.out "/dev/$disk  $(drive trim model)  $firmware"'
check ffu-failed "the aborted download: \"Firmware Update failed\", no success" \
    'has ffu.out "Firmware Update failed" && has ffu.out "Reason: Command aborted." && ! has ffu.out "done successfully"'
check_eq ffu-revision "firmware revision after the failed update" "$firmware" "$(revision)"

run ml "" wipexa ml "$serial" M3105ABL.bin
check ml-failed "media-less: the aborted download fails, no success" \
    'has ml.out "Firmware Update failed" && has ml.out "Reason: Command aborted." && ! has ml.out "done successfully"'
check_eq ml-revision "firmware revision after the failed media-less update" "$firmware" "$(revision)"
