# machines: q35 pc
# A stop on a real kernel. At a question nothing has started: SIGTERM or SIGHUP ends wipexa at
# once, by that signal, with nothing sent to the drive that changes it; the stop notice of a running
# operation does not appear. (QEMU's drives have no Security, Sanitize or TCG feature set and abort
# DOWNLOAD MICROCODE at once, so no operation runs long enough here to be stopped in the middle;
# the bench's tests stop each flow at each phase.)
disk=$(vm_disk maker)
pattern "stop-0 " | write_sector $disk 0
kept() { holds $disk 0 "stop-0 "; }

# stop_at NAME SIGNAL QUESTION INPUT COMMAND...: runs the command with its input held open, sends
# the signal once the question is on the screen, and keeps its output in NAME.out and its exit
# status in NAME.rc.
stop_at() {
    name=$1 sig=$2 question=$3 input=$4
    shift 4
    rm -f $name.fifo
    mkfifo $name.fifo
    "$@" <$name.fifo >$name.out 2>&1 &
    pid=$!
    exec 3>$name.fifo
    printf '%b' "$input" >&3
    i=0
    while ! has $name.out "$question" && [ $i -lt 300 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -$sig $pid
    wait $pid
    echo $? >$name.rc
    exec 3>&-
    echo "--- $* (stopped by SIG$sig, exit $(cat $name.rc))"
    sed 's/^/| /' $name.out
    [ -z "$(tail -c 1 $name.out)" ] || echo
}

stop_at confirm TERM "Do you want to continue (Y/N)?" "/dev/$disk\n" wipexa se
check_eq confirm-exit "SIGTERM at the confirmation: wipexa ends by it" 143 "$(rc_of confirm)"
check confirm-quiet "nothing was running: no stop notice, no outcome" \
    '! has confirm.out "Stop requested" && ! has confirm.out "Secure Erase for"'
check confirm-kept "the data is still on the drive" kept

stop_at name HUP "Enter the Device Name" "" wipexa sanitize
check_eq name-exit "SIGHUP at the device name: wipexa ends by it" 129 "$(rc_of name)"
check name-kept "the data is still on the drive" kept
