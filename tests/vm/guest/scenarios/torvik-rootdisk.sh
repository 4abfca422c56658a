# machines: pc
# The drive / lies on (mounted as /dev/root or by its partition's name) holds the system in
# torvik's report, whatever its node; the maker's drive beside it does not.
system_of() {  # the "system" member of the device at node $1 in scan.out
    awk -v n="\"$1\"," '$1 == "\"node\":" { cur = ($2 == n) } cur && $1 == "\"system\":" { sub(",", "", $2); print $2; exit }' scan.out
}
root=$(vm_disk root)
maker=$(vm_disk maker)
run scan "" torvik --json -devscan
check_eq scan-exit "torvik --json -devscan exit status" 0 "$(rc_of scan)"
check scan-document "standard output holds the document alone" 'head -c 1 scan.out | grep -q "{" && tail -n 1 scan.out | grep -qx "}"'
check_eq root-system "/dev/$root (holds /) holds the system" true "$(system_of /dev/$root)"
check root-use "the root file system is named on it" 'grep -q "\"use\": \"root\"" scan.out'
check_eq maker-system "/dev/$maker does not" false "$(system_of /dev/$maker)"
