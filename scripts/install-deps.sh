#!/usr/bin/env bash
# Installs what the build, the tests and the peer tests need, when it is missing (Debian, as root).
set -euo pipefail
packages=(g++ cmake ninja-build make file libgtest-dev libgmock-dev libbenchmark-dev
          hdparm smartmontools sg3-utils clang-14 libclang-rt-14-dev
          qemu-system-x86 linux-image-amd64 linux-image-6.12-amd64 busybox-static cpio kmod xz-utils
          e2fsprogs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
