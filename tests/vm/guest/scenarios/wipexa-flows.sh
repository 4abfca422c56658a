# machines: q35 pc
# wipexa's own flows on a real kernel, as the boot image runs them: the listing shows the maker's
# drives and no other, the question names the drive that answers now, a "no" erases nothing, and an
# erase the drive cannot do (QEMU's drives have neither the security nor the sanitize feature set)
# ends in its refusal, never in a success, with the data still on the drive; so does a crypto erase.
disk=$(vm_disk maker)
for lba in 0 100; do pattern "wipexa-$lba " | write_sector $disk $lba; done
serial=$(drive maker serial)
model=$(drive maker model)
kept() { holds $disk 0 "wipexa-0 " && holds $disk 100 "wipexa-100 "; }

run declined "/dev/$disk\nN\nN\n" wipexa se
check_eq se-exit "wipexa se exit status: declined" 2 "$(rc_of declined)"
check se-lists-maker "the maker's drive is listed with its serial" 'has declined.out "$serial"'
check se-leaves-other "another maker's drive is not listed" '! has declined.out "$(drive other serial)"'
check se-names-drive "the question names the drive at /dev/$disk now" \
    'has declined.out "Drive /dev/$disk  Model: $model  Serial Number: $serial"'
check se-declined-keeps "\"N\" at the question: no erase, the data kept" \
    '! has declined.out "Done successfully" && kept'

run se "/dev/$disk\nY\nN\n" wipexa se
check se-unsupported "no security feature set: the refusal, no success, the data kept" \
    'has se.out "Security Erase Is Not Supported By SSD" && ! has se.out "Done successfully" && kept'
check_eq se-refused-exit "wipexa se exit status: refused" 3 "$(rc_of se)"

run sanitize "/dev/$disk\nY\nN\n" wipexa sanitize
check sanitize-unsupported "no sanitize feature set: the refusal, no success, the data kept" \
    'has sanitize.out "the drive doesnt support sanitize" && ! has sanitize.out "Done successfully" && kept'
check_eq sanitize-refused-exit "wipexa sanitize exit status: refused" 3 "$(rc_of sanitize)"

run eof "" wipexa se
check_eq eof-exit "end of input at the device name ends wipexa, as declined" 2 "$(rc_of eof)"
check eof-no-trace "no trace file without -v" '[ ! -e wipexa_log.txt ]'

# QEMU's drives carry no TPer (IDENTIFY word 48 clear): crypto erase is refused before a PSID is asked.
run psid "/dev/$disk\nY\nN\n" wipexa psid
check psid-unsecured "no TCG security: the refusal, no PSID asked, the data kept" \
    'has psid.out "This is a unsecured Device. Crypto Erase not allowed" && ! has psid.out "PSID(" && kept'
check_eq psid-refused-exit "wipexa psid exit status: refused" 3 "$(rc_of psid)"
