# The boot image's menu (busybox sh), run by the init on the operator's console with that
# console as its controlling terminal. The programs run in DATA_DIR, so that what they write in
# their current directory lands on the stick (or in memory). Exit status: 0 power off now, 1 power
# off after the operator has read the outcome (wipexa ends by saying the system will shut down).
. /lib/wipexa-boot/lib.sh

# Ctrl-C at the menu reaches the program that runs, not the menu. (A handler, not an ignored
# signal: the programs must not inherit an ignored SIGINT.)
trap 'echo' INT QUIT

cd "$DATA_DIR" || exit 0

# wipexa ends by saying the system will be shut down: the menu then ends for the power-off. Stopped
# by the operator (Ctrl-C), it leaves the operator at the menu.
wipexa_then_power_off() {
    echo
    wipexa "$@"
    [ $? -gt 128 ] || exit 1
    printf '\nwipexa was stopped.\n'
}

# wipexa's serial-number argument only fills its warning banner; -v puts its trace beside the
# records.
run_wipexa() { wipexa_then_power_off "$1" "" -v; }

# device_properties.xml and the image come from the data partition; the operator picks the image
# when there are several.
firmware_update() {
    local f n=0 pick image=
    if [ ! -f device_properties.xml ]; then
        echo
        echo "No device_properties.xml here. Copy it and the firmware image to the top of the"
        echo "stick's WIPEXA_DATA partition, then boot again."
        return
    fi
    for f in *; do
        [ -f "$f" ] || continue
        case $f in
        *.[xX][mM][lL] | *.[tT][xX][tT] | *.[lL][oO][gG]) continue ;;
        esac
        n=$((n + 1))
        eval "image_$n=\$f"
    done
    if [ $n = 0 ]; then
        echo
        echo "No firmware image beside device_properties.xml."
        return
    fi
    pick=1
    if [ $n -gt 1 ]; then
        echo
        echo "Firmware images:"
        f=1
        while [ $f -le $n ]; do
            eval "echo \"  $f) \$image_$f\""
            f=$((f + 1))
        done
        printf 'Image (1-%s): ' "$n"
        read -r pick || exit 0
        case $pick in '' | *[!0-9]*) pick=0 ;; esac
        if [ "$pick" -lt 1 ] || [ "$pick" -gt $n ]; then
            echo "No such image."
            return
        fi
    fi
    eval "image=\$image_$pick"
    wipexa_then_power_off ffu "" "$image"
}

while :; do
    banner
    show_drives "$BOOT_DISK"
    echo
    data_note
    cat <<'EOF'

  1) Secure erase (ATA security erase)
  2) Sanitize
  3) Crypto erase (TCG PSID revert)
  4) Firmware update (device_properties.xml and the image from the stick)
  5) torvik shell (diagnostics and firmware download)
  6) Power off

EOF
    printf 'Choose 1-6: '
    read -r choice || exit 0
    case $choice in
    1) run_wipexa se ;;
    2) run_wipexa sanitize ;;
    3) run_wipexa psid ;;
    4) firmware_update ;;
    5) echo; torvik ;;
    6) exit 0 ;;
    *) echo "Please type a number from 1 to 6." ;;
    esac
done
