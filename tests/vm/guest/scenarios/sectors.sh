# machines: q35 pc
# Sector writes and reads of both programs, checked with dd, above and below 2^28 so that
# the 48-bit form must carry every LBA bit: a sector that lands elsewhere is caught.
disk=$(vm_disk maker)
serial=$(drive maker serial)
id=$(torvik -devscan | awk -v s="$serial" '$0 ~ s { print $1 }')
high=$((268435456 + 5))
for lba in 5 6 $high $((high + 1)) 300; do pattern "dd-$lba " | write_sector $disk $lba; done

# torvik: write 5754h words (text "TW") to a high LBA, then read back what dd wrote at 300.
run shell "dev $id\nwp 0\nyes\nfillb 0x5754\nwr $high 1\nrd 300 1\ndmp\nquit\n" torvik
check torvik-wr "torvik's sector reached LBA $high" 'holds $disk $high TWTWTWTW'
check torvik-wr-spares "LBA 5 (LBA $high without its upper bits) keeps its data" 'holds $disk 5 "dd-5 dd-5 "'
check torvik-rd "torvik reads what dd wrote at LBA 300" 'has shell.out "dd-300 dd-300 dd"'

# wipexa's 48-bit DMA builders.
wipexa-vmprobe write /dev/$disk $((high + 1)) wipexa >wwrite.out 2>&1
wipexa-vmprobe read /dev/$disk 300 >wread.out 2>&1
cat wwrite.out wread.out | sed 's/^/| /'
check wipexa-wr "wipexa's sector reached LBA $((high + 1))" \
    'grep -q "^result=0 " wwrite.out && holds $disk $((high + 1)) wipexawipexa'
check wipexa-wr-spares "LBA 6 (LBA $((high + 1)) without its upper bits) keeps its data" 'holds $disk 6 "dd-6 dd-6 "'
check wipexa-rd "wipexa reads what dd wrote at LBA 300" 'grep -q "^data=dd-300 dd-300 " wread.out'
