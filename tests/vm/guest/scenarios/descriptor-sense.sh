# machines: q35 pc
# A kernel sends failed commands' registers in descriptor sense when the disk's control mode
# page says D_SENSE (set here with MODE SELECT, as sdparm would): the aborts must read the same.
disk=$(vm_disk maker)
serial=$(drive maker serial)
id=$(torvik -devscan | awk -v s="$serial" '$0 ~ s { print $1 }')
wipexa-vmprobe dsense /dev/$disk 1 | sed 's/^/| /'

run shell "dev $id\ndco\nquit\n" torvik
check torvik-abort-dco "DCO IDENTIFY decoded as aborted, STATUS 41h ERROR 04h" \
    'torvik_aborted shell.out "Device Configuration Overlay"'
check torvik-descriptor "and the kernel sent descriptor sense (72h)" 'grep -q "^Sense data: 0x72 " torvik.log'
for command in sanitize-status read-log-ext; do
    check wipexa-abort-$command "$command: ABORTED COMMAND, ERROR 04h, STATUS 41h" 'wipexa_aborted $disk $command'
done

wipexa-vmprobe dsense /dev/$disk 0 | sed 's/^/| /'
