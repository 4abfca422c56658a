# machines: q35 pc
# wipexa erasing several drives in one unattended run (--yes) on a real kernel. QEMU's drives
# have neither the sanitize nor the security feature set, so the drives refuse: each drive is
# shown before anything is sent, ends in one line naming its node and serial with the drive's own
# reason, leaves a "refused" record, and keeps its data; a name that chooses no drive of the maker
# (a node that does not exist, the disk / lies on, another maker's drive) is refused as such; the
# run's exit status is 3.
maker=$(vm_disk maker)
trim=$(vm_disk trim)
maker_serial=$(drive maker serial)
trim_serial=$(drive trim serial)

# The first, middle and last sectors of both drives carry a pattern of their own.
lbas_of() {
    size=$(cat /sys/block/$1/size)
    echo "0 $((size / 2)) $((size - 1))"
}
for disk in $maker $trim; do
    for lba in $(lbas_of $disk); do pattern "station-$disk-$lba " | write_sector $disk $lba; done
done
kept() {
    for lba in $(lbas_of $1); do holds $1 $lba "station-$1-$lba " || return 1; done
}
# line_of FILE LINE: the number of the line that is LINE exactly, or nothing.
line_of() { grep -nxF -- "$2" "$1" | head -n 1 | cut -d: -f1; }
# before FILE FIRST SECOND: both lines are there, FIRST above SECOND.
before() {
    a=$(line_of "$1" "$2") b=$(line_of "$1" "$3")
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
# headed FILE HEAD: how many lines begin with HEAD.
headed() { awk -v h="$2" 'index($0, h) == 1' "$1" | wc -l; }
# records DIR SERIAL: the JSON records in DIR for the serial.
records() { ls "$1/$2"-*.json 2>/dev/null; }

# Both drives of the maker in one sanitize.
run sanitize "" wipexa sanitize --yes --device /dev/$maker --device /dev/$trim --records sanitize-records
check_eq sanitize-exit "exit status: every drive refused" 3 "$(rc_of sanitize)"
for role in maker trim; do
    disk=$(vm_disk $role)
    serial=$(drive $role serial)
    shown="Drive /dev/$disk  Model: $(drive $role model)  Serial Number: $serial"
    outcome="/dev/$disk $serial: refused, nothing was sent: the drive doesnt support sanitize"
    check sanitize-$role-shown "/dev/$disk is shown before the run starts, its outcome after" \
        'before sanitize.out "$shown" "Sanitize of 2 drives at once" &&
         before sanitize.out "Sanitize of 2 drives at once" "$outcome"'
    check_eq sanitize-$role-lines "lines headed by /dev/$disk and its serial: the outcome alone" 1 \
        "$(headed sanitize.out "/dev/$disk $serial:")"
    check sanitize-$role-reason "the drive's reason: it lacks the sanitize feature set" \
        'has_line sanitize.out "$outcome"'
    check_eq sanitize-$role-records "records of $serial" 1 "$(records sanitize-records $serial | wc -l)"
    record=$(records sanitize-records $serial | head -n 1)
    check sanitize-$role-record "the record: refused, nothing sent, the drive's serial and node, nobody asked" \
        'has "$record" "\"outcome\": \"refused\"" && has "$record" "\"drive_outcome\": \"not sent\"" &&
         has "$record" "\"serial\": \"$serial\"" && has "$record" "\"node\": \"/dev/$disk\"" &&
         has "$record" "\"confirmation\": \"--yes\""'
    host_check sanitize-$role-schema "the record is valid against its schema and its own digest" record "$record"
    check sanitize-$role-kept "the data of /dev/$disk untouched" "kept $disk"
done
check_eq sanitize-count "the count" "2 drives: 0 erased, 0 not verified, 0 failed, 2 refused, 0 not done" \
    "$(grep '^2 drives: ' sanitize.out)"

# A security erase of the maker's drive by its serial, beside a node that does not exist.
run se "" wipexa se --yes --serial $maker_serial --device /dev/sdzz --records se-records
check_eq se-exit "exit status: refused" 3 "$(rc_of se)"
check se-missing "the node that does not exist is refused" \
    'has_line se.out "/dev/sdzz: refused, nothing was sent: no drive of the maker answers at this name"'
bangs=$(printf '%56s' '' | tr ' ' '!')
check se-reason "the maker's drive refused for the drive's reason: no security feature set" \
    'has_line se.out "/dev/$maker $maker_serial: refused, nothing was sent: $bangs!! Security Erase Is Not Supported By SSD             !!!! Please Get Firmware With Security Erase Support    !!$bangs"'
check_eq se-lines "lines headed by /dev/$maker and its serial: the outcome alone" 1 \
    "$(headed se.out "/dev/$maker $maker_serial:")"
check se-shown "the drive is shown first" \
    'before se.out "Drive /dev/$maker  Model: $(drive maker model)  Serial Number: $maker_serial" "Secure Erase of 1 drive"'
check_eq se-count "the count: the name and the drive" "2 drives: 0 erased, 0 not verified, 0 failed, 2 refused, 0 not done" \
    "$(grep '^2 drives: ' se.out)"
check_eq se-records "one record, of the maker's drive" "1 1" \
    "$(ls se-records/*.json 2>/dev/null | wc -l) $(records se-records $maker_serial | wc -l)"
se_record=$(records se-records $maker_serial | head -n 1)
check se-record "its record: refused, nothing sent" \
    'has "$se_record" "\"outcome\": \"refused\"" && has "$se_record" "\"drive_outcome\": \"not sent\""'
host_check se-schema "its record is valid against its schema and its own digest" record "$se_record"
check se-kept "the data of /dev/$maker untouched" "kept $maker"

# The disk / lies on (pc) is another maker's: it is no drive of the maker to choose. q35's / is in
# memory; its other maker's drive stands in.
role=root
[ -n "$(drive root serial)" ] || role=other
disk=$(vm_disk $role)
read_sector $disk 0 | sha256sum >$role-before.sum
run $role "" wipexa se --yes --device /dev/$disk --records $role-records
check_eq $role-exit "exit status: refused" 3 "$(rc_of $role)"
check $role-refused "/dev/$disk ($role) is refused by its name; no drive is shown for an erase" \
    'has_line $role.out "/dev/$disk: refused, nothing was sent: no drive of the maker answers at this name" &&
     ! grep -q "^Drive /dev/" $role.out'
check $role-no-record "no record: no drive was chosen" '[ -z "$(ls $role-records 2>/dev/null)" ]'
check $role-kept "its first sector untouched" 'read_sector $disk 0 | sha256sum | cmp -s - $role-before.sum'
