# machines: q35 pc
# "-ids" against hdparm -I on the same drive, and wipexa's IDENTIFY through its builder.
disk=$(vm_disk maker)
hdparm -I /dev/$disk >hdparm.out 2>/dev/null
run ids "" torvik -ids -dev "$(drive maker serial)"
check_eq ids-exit "torvik -ids exit status" 0 "$(rc_of ids)"

peer() { sed -n "s|^[[:space:]]*$1[[:space:]]*||p" hdparm.out | sed 's/[[:space:]]*$//' | head -n 1; }
check ids-identity "model, firmware and serial as hdparm reads them" \
    'has ids.out "Model: ID[$(peer "Model Number:")], F/W[$(peer "Firmware Revision:")], S/N[$(peer "Serial Number:")]"'
sectors=$(peer 'LBA48  user addressable sectors:')
check ids-capacity "48-bit capacity $sectors as hdparm reads it" 'has ids.out "NumLBA[$sectors ($(printf %X $sectors)h)]"'
chs="$(peer cylinders | awk '{print $1}'),$(peer heads | awk '{print $1}'),$(peer sectors/track | awk '{print $1}')"
check ids-chs "CHS $chs as hdparm reads it" 'has ids.out "CHS[$chs "'
oui=$(peer 'IEEE OUI[[:space:]]*:' | tr a-f A-F | sed 's/^0*//')
uid=$(peer 'Unique ID[[:space:]]*:' | tr a-f A-F)
naa=$(peer 'NAA[[:space:]]*:')
check ids-wwn "WWN NAA $naa OUI $oui ID $uid as hdparm reads it" 'has ids.out "IEEE[${naa}h], OUI[${oui}h], ID[${uid}h]"'
# hdparm names the queue depth only for a drive that supports NCQ (IDENTIFY word 76 bit 8).
depth=$(peer 'Queue depth:')
if [ -n "$depth" ]; then
    check ids-ncq "NCQ with depth $depth as hdparm reads it" 'has ids.out ",NCQ" && has ids.out "Depth[$depth]"'
else
    check ids-ncq "no NCQ, as hdparm reads it" '! has ids.out ",NCQ"'
fi
grep -q '^[[:space:]]*\*[[:space:]]*SMART feature set' hdparm.out && smart=Enabled || smart=Disabled
check ids-smart "SMART $smart as hdparm reads it" 'has ids.out "SMART[$smart]"'
grep -q '^[[:space:]]*\*[[:space:]]*Write cache' hdparm.out && cache=Enabled || cache=Disabled
check ids-cache "write cache $cache as hdparm reads it" 'has ids.out "Host Write Cache[$cache]"'

wipexa-vmprobe identify /dev/$disk >probe.out 2>&1
sed 's/^/| /' probe.out
check probe-identify "wipexa's IDENTIFY reads the same model, serial and firmware" \
    'has_line probe.out "model=$(drive maker model)" && has_line probe.out "serial=$(drive maker serial)" &&
     has_line probe.out "firmware=$(drive maker firmware)"'
