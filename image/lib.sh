# The boot image's helpers (busybox sh), sourced by its init. Paths under /sys and /proc take
# the prefix SYSROOT, so that the tests can run the listing against a tree of their own.

: "${SYSROOT:=}"

# plain_text FILE [SKIP]: a text attribute (or the rest of a binary page after SKIP bytes) without
# NULs, line ends and the blanks around it; anything unprintable becomes '?'.
plain_text() {
    tail -c +$((${2:-0} + 1)) "$1" 2>/dev/null | tr -d '\000\n\r' | tr -c ' -~' '?' | sed 's/^ *//; s/ *$//'
}

# human_size BYTES: decimal units with one decimal place, as drive labels count.
human_size() {
    awk -v b="$1" 'BEGIN {
        split("B kB MB GB TB PB", unit, " ");
        i = 1; while (b >= 1000 && i < 6) { b /= 1000; i++ }
        if (i == 1) printf "%d B", b; else printf "%.1f %s", b, unit[i] }'
}

# identify_words DISK: the IDENTIFY DEVICE data of an ATA disk, 256 words as decimal numbers one
# a line, or nothing. Newer kernels publish it in the ATA Information VPD page (89h, from byte
# 60); libata publishes it as hexadecimal words in its ata_device class (the port's devices,
# matched by serial number where a port has several: IDE master and slave, port multipliers).
identify_words() {
    local dev page=$SYSROOT/sys/block/$1/device/vpd_pg89 port id serial found= n=0
    if [ -s "$page" ] && [ "$(wc -c <"$page")" -ge 572 ]; then
        od -A n -v -t u2 -j 60 -N 512 "$page" | tr -s ' ' '\n' | sed '/^$/d'
        return
    fi
    dev=$(readlink -f "$SYSROOT/sys/block/$1/device" 2>/dev/null) || return 0
    port=$(echo "$dev" | sed -n 's|^\(.*/ata[0-9][0-9]*\)/.*|\1|p')
    [ -n "$port" ] || return 0
    serial=$(plain_text "$SYSROOT/sys/block/$1/device/vpd_pg80" 4)
    for id in "$port"/link*/dev*/ata_device/dev*/id; do
        [ -r "$id" ] || continue
        n=$((n + 1))
        [ -z "$found" ] && found=$id
        if [ -n "$serial" ] && [ "$(hex_words <"$id" | words_text 10 10)" = "$serial" ]; then
            found=$id
            n=1
            break
        fi
    done
    [ "$n" = 1 ] && hex_words <"$found"
}

hex_words() {
    tr -s ' \t' '\n\n' | sed '/^$/d' | awk '
        function hex(s, i, n) {
            n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
            return n
        }
        { print hex($1) }'
}

# words_text FIRST COUNT: an ATA text field (two characters a word, the first in the high byte)
# from the words on standard input, in reading order, without the blanks around it; anything
# unprintable becomes '?'.
words_text() {
    awk -v first="$1" -v count="$2" '
        function ch(c) { return c == 0 ? " " : (c < 32 || c > 126) ? "?" : sprintf("%c", c) }
        NR > first && NR <= first + count { text = text ch(int($1 / 256)) ch($1 % 256) }
        END { print text }' | sed 's/^ *//; s/ *$//'
}

# disk_model DISK, disk_serial DISK: what the drive calls itself. The SCSI model attribute holds
# only 16 characters of an ATA model, so the IDENTIFY data comes first.
disk_model() {
    local dev=$SYSROOT/sys/block/$1/device model= vendor=
    model=$(identify_words "$1" | words_text 27 20)
    if [ -z "$model" ]; then
        vendor=$(plain_text "$dev/vendor")
        model=$(plain_text "$dev/model")
        [ -z "$vendor" ] || [ "$vendor" = ATA ] || model="$vendor $model"
    fi
    echo "${model:--}"
}

disk_serial() {
    local dev=$SYSROOT/sys/block/$1/device serial=
    serial=$(identify_words "$1" | words_text 10 10)
    [ -n "$serial" ] || serial=$(plain_text "$dev/vpd_pg80" 4)
    [ -n "$serial" ] || serial=$(plain_text "$dev/serial")
    echo "${serial:--}"
}

# disks: the whole disks the kernel sees (no partitions, RAM, loop, optical or mapped devices).
disks() {
    local d name
    for d in "$SYSROOT"/sys/block/*; do
        name=${d##*/}
        case $name in
        loop* | ram* | zram* | sr* | dm-* | md* | fd*) continue ;;
        esac
        [ -e "$d/size" ] && echo "$name"
    done
}

# show_drives [BOOT_DISK]: one line per drive, before any question is asked: node, size, model
# and serial number; the disk the image runs from is marked.
show_drives() {
    local name= size= model= serial= mark= count=0
    echo "Drives on this machine:"
    printf '  %-10s %-10s %-40s %s\n' NODE SIZE MODEL SERIAL
    for name in $(disks); do
        size=$(cat "$SYSROOT/sys/block/$name/size" 2>/dev/null)
        model=$(disk_model "$name")
        serial=$(disk_serial "$name")
        mark=
        [ "$name" = "${1:-}" ] && mark="  (this boot medium)"
        printf '  %-10s %-10s %-40s %s%s\n' "/dev/$name" "$(human_size $((${size:-0} * 512)))" "$model" "$serial" "$mark"
        count=$((count + 1))
    done
    [ $count -gt 0 ] || echo "  (none: no drive answered)"
}

# disk_of NODE: the whole disk a partition node (/dev/sdb3) belongs to (sdb), or nothing.
disk_of() {
    local name=${1##*/} d
    for d in "$SYSROOT"/sys/block/*; do
        [ -e "$d/$name" ] && { echo "${d##*/}"; return 0; }
    done
    [ -e "$SYSROOT/sys/block/$name" ] && echo "$name"
}

# The heading of every screen.
banner() { printf '\nwipexa boot image %s\n\n' "$VERSION"; }

# Where the files the programs write go (DATA_MODE, DATA_NODE from the init).
data_note() {
    if [ "$DATA_MODE" = stick ]; then
        echo "Files: what the programs write goes to the stick's WIPEXA_DATA partition ($DATA_NODE);"
        echo "a firmware update takes device_properties.xml and the image from there."
    elif [ -n "$DATA_NODE" ]; then
        echo "Files: the WIPEXA_DATA partition ($DATA_NODE) is read-only: what the programs write is"
        echo "kept in memory and shown before power-off; it is lost then."
    else
        echo "Files: no WIPEXA_DATA partition: what the programs write is kept in memory and shown"
        echo "before power-off; it is lost then."
    fi
}
