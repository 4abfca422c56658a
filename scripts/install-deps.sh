#!/usr/bin/env bash
# Installs, when missing (Debian, as root):
#   make deps       what building, `make test`, `make deb` and `make image` need;
#   make deps-all   that and what only the test suites need: QEMU and a second kernel (the
#                   real-kernel suite and `make test-image`), clang (`make fuzz`).
set -euo pipefail
packages=(
    # build and tests
    g++ cmake ninja-build make file libgtest-dev libgmock-dev libbenchmark-dev
    # the sources' style check (scripts/check-format.sh)
    clang-format
    # the JSON reports' and the erase records' tests check each document against its schema
    python3-jsonschema
    # the peer tools the peer tests drive against the simulated drives; busybox runs the boot
    # image's own scripts in its tests
    hdparm smartmontools sg3-utils busybox-static
    # manual pages and Debian packages (make deb)
    mandoc debhelper lintian
    # the boot image (make image): Debian's kernel, GRUB for BIOS and UEFI, ISO and FAT tools;
    # OVMF is the UEFI firmware it is tried under
    linux-image-amd64 grub-pc-bin grub-efi-amd64-bin xorriso mtools cpio kmod xz-utils ovmf
)
if [ "${1:-}" = --all ]; then
    packages+=(qemu-system-x86 linux-image-6.12-amd64 e2fsprogs clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" </dev/null
fi
