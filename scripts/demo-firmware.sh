#!/usr/bin/env bash
# Writes, in the current directory, a firmware image that the demo bench's drives accept and the
# device_properties.xml that allows it, for trying wipexa's ffu and ml (and torvik's -ffu):
#
#   scripts/demo-firmware.sh [NAME [REVISION [FROM [MODEL]]]]
#
#   NAME      the image's file name (default M3102ABL.bin: an M300/M310 image for 256GB drives)
#   REVISION  the revision the image carries and device_properties.xml offers (default M3A10200)
#   FROM      the revision it may be applied over (default M3A10100, the demo bench's M300 drives)
#   MODEL     the model prefix the update is for (default "Vantrel SSD M3")
#
# The name decides which drives the image suits (wipexa(8), FIRMWARE IMAGES): its first two
# characters are the product line and memory technology, the first two of the drive's firmware
# revision; then three version digits; then, for the M300, M310, N300 and N310 drives, a letter
# for the capacity that ends the drive's model number, the 8th character of the name (the 7th
# when the name begins with 3, 4 or 5): J 128GB, L 256GB, N 512GB, P 1TB and so on.
#
# The bench's drives take an image whose first 512-byte block is the bench's header (the magic
# BENCHFW1, the revision, the length in blocks and an FNV-1a hash of the rest, as
# drivesim/host/README.md describes); a real drive takes only its maker's images.
set -euo pipefail
name=${1:-M3102ABL.bin}
revision=${2:-M3A10200}
from=${3:-M3A10100}
model=${4:-Vantrel SSD M3}
[ ${#revision} -le 8 ] || { echo "a revision has at most 8 characters" >&2; exit 2; }

# Longer than one segment of a segmented download (at most 128 blocks), header included.
blocks=260
payload=$(((blocks - 1) * 512))

le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# The payload: a fixed pattern; its FNV-1a (32-bit) goes into the header.
pattern() { head -c "$payload" /dev/zero | tr '\0' '\132'; }
hash=2166136261
for byte in $(pattern | od -A n -v -t u1); do
    hash=$(((hash ^ byte) * 16777619 & 0xFFFFFFFF))
done

{
    printf 'BENCHFW1%-8s' "$revision"
    printf "$(le32 $blocks)$(le32 $hash)"
    head -c $((512 - 24)) /dev/zero
    pattern
} >"$name"

cat >device_properties.xml <<EOF
<update>
  <model>$model</model>
  <fwversion>$revision</fwversion>
  <dependency>$from</dependency>
</update>
EOF
echo "wrote $name (revision $revision, $((blocks * 512)) bytes) and device_properties.xml (model '$model', over $from)"
