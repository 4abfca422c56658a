# machines: q35 pc
# torvik's AHCI display against the registers read with devmem. The kernel lets a program
# map a driver's registers from /dev/mem only when booted with iomem=relaxed: without it the
# display must say it failed rather than show anything.
run shell "ahci\nquit\n" torvik
ahci=$(for d in /sys/bus/pci/devices/*; do [ "$(cat $d/class)" = 0x010601 ] && echo $d; done | head -n 1)
if [ -z "$ahci" ]; then
    check ahci-none "no AHCI controller: said so" 'has shell.out "!! AHCI Controller Not Found in the System !!"'
elif grep -qw 'iomem=relaxed' /proc/cmdline; then
    abar=$(sed -n 6p $ahci/resource | awk '{ print $1 }')
    reg() { devmem $(printf '0x%x' $((abar + $1))) 32; }
    cap=$(reg 0) pi=$(reg 12) vs=$(reg 16)
    echo "devmem: ABAR $abar CAP $cap PI $pi VS $vs"
    check ahci-vendor "PCI vendor $(cat $ahci/vendor)" \
        'has shell.out "Vendor ID.................................. $(printf %X $(cat $ahci/vendor))h"'
    check ahci-pi "Ports Implemented $pi" 'has shell.out "Port Implemented........................... $(printf %X $pi)h"'
    check ahci-np "Number of Ports (CAP.NP) from $cap" \
        'has shell.out "Number of Ports (NP)..................... $((cap & 31))"'
    check ahci-ncs "Number of Command Slots (CAP.NCS) from $cap" \
        'has shell.out "Number of Command Slots (NCS)............ $((cap >> 8 & 31))"'
    check ahci-version "AHCI version from $vs" \
        'has shell.out "AHCI Version............................... $((vs >> 16)).$((vs >> 8 & 255))"'
else
    check ahci-strict "strict /dev/mem: the display says it failed" 'has shell.out "!! Failed to Read AHCI Configuration !!"'
    check ahci-strict-nothing "and shows no registers" '! has shell.out "AHCI Generic Host Control"'
fi
