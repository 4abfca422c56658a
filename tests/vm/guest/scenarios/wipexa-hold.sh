# machines: q35 pc
# Two wipexa processes on one drive of a real kernel: the first holds the drive from the
# operator's choice (it waits at its question); a second one, for any job, leaves the drive out of
# its listing with a message naming the first, and asks nothing about it; once the first has
# ended, the drive is anyone's again.
disk=$(vm_disk maker)
mkfifo first.in
wipexa se <first.in >first.out 2>&1 &
first=$!
# Held open for writing by this shell, so the first reads its answers as they are typed.
exec 3>first.in
printf '/dev/%s\n' "$disk" >&3
waited=0
while ! has first.out "Do you want to continue (Y/N)?" && [ $waited -lt 150 ]; do
    usleep 200000
    waited=$((waited + 1))
done
check first-asks "the first wipexa holds /dev/$disk and waits at its question" \
    'has first.out "All data will be erased. Do you want to continue (Y/N)?"'

for job in se sanitize psid; do
    run second-$job "/dev/$disk\nY\nN\n" wipexa $job
    check second-$job-refused "a second wipexa $job leaves the drive out, naming the first" \
        'has second-$job.out "The drive /dev/$disk is in use by another wipexa (process $first); it is not listed."'
    check second-$job-asks-nothing "the second asks nothing about the drive" \
        '! has second-$job.out "All data will be erased" && ! has second-$job.out "password" && ! has second-$job.out "PSID("'
done

printf 'N\nN\n' >&3
exec 3>&-
wait $first
echo "--- wipexa se (the first, exit $?)"
sed 's/^/| /' first.out
check first-ends "the first ends at its \"N\" without touching the drive" '! has first.out "Done successfully"'

run third "/dev/$disk\nN\n" wipexa se
check third-free "after the first has ended the drive is free" \
    'has third.out "All data will be erased" && ! has third.out "in use by another wipexa"'
