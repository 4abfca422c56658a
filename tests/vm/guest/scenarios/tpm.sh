# machines: q35 pc
# libata passes TRUSTED SEND/RECEIVE through SG_IO only when booted with libata.allow_tpm=1;
# otherwise the kernel itself answers INVALID FIELD IN CDB and the drive never sees it.
disk=$(vm_disk maker)
allow=$(cat /sys/module/libata/parameters/allow_tpm)
echo "libata.allow_tpm = $allow"
wipexa-vmprobe ata /dev/$disk trusted-receive >trusted.out 2>&1
sed 's/^/| /' trusted.out
if [ "$allow" = 1 ]; then
    check tpm-reaches-drive "TRUSTED RECEIVE reaches the drive, which aborts it" \
        'grep -q "^result=720896 " trusted.out && grep -q "^error=0x04 status=0x41 " trusted.out'
else
    check tpm-refused "TRUSTED RECEIVE refused by the kernel: ILLEGAL REQUEST, INVALID FIELD IN CDB" \
        'grep -q "^result=336896 " trusted.out'
fi
