# Shell helpers for building a small initramfs from Debian's own packages: its kernel and
# modules (linux-image-*), busybox-static and the programs with the shared libraries they load.
# Sourced by the real-kernel suite (tests/vm/vm.sh) and the boot image (image/build.sh); the
# caller defines die().

# need TOOL...: every tool is on the PATH.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || die "'$tool' not found: 'make deps-all' installs every tool the project uses"
    done
}

# kernel_release SERIES: the newest installed Debian kernel of the series (6.1 is
# linux-image-amd64 on bookworm, 6.12 linux-image-6.12-amd64), with its modules.
kernel_release() {
    local series=$1 found=
    case $series in 6.1 | 6.12) ;; *) die "unknown kernel series '$series' (6.1 or 6.12)" ;; esac
    found=$(ls -1 /boot/vmlinuz-"$series".* 2>/dev/null | sed 's|^/boot/vmlinuz-||' | sort -V | tail -n 1)
    [ -n "$found" ] || die "no Linux $series kernel in /boot: 'make deps-all' installs both (linux-image-amd64, linux-image-6.12-amd64)"
    [ -d /lib/modules/"$found" ] || die "kernel $found has no modules in /lib/modules/$found"
    echo "$found"
}

# stage_program STAGE PROGRAM DEST: copies a program and the shared libraries it loads into
# the staging tree, each at its own path.
stage_program() {
    local stage=$1 program=$2 dest=$3 lib
    install -D -m 0755 "$program" "$stage/$dest"
    for lib in $(ldd "$program" 2>/dev/null | grep -o '/[^ ]*' || true); do
        [ -e "$stage$lib" ] || install -D -m 0755 "$lib" "$stage$lib"
    done
}

# module_files RELEASE MODULE...: the module files of the kernel release that the modules
# need, dependencies first, in the order modprobe would load them (built-in ones left out).
module_files() {
    local release=$1 module
    shift
    for module in "$@"; do
        modprobe -S "$release" --show-depends "$module" || die "modprobe cannot resolve $module for $release"
    done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }'
}

# stage_modules STAGE RELEASE MODULE...: the modules and what they need, uncompressed, in
# STAGE/lib/modules, and their load order in STAGE/etc/modules-load-order.
stage_modules() {
    local stage=$1 release=$2 module name
    shift 2
    mkdir -p "$stage/lib/modules" "$stage/etc"
    : >"$stage/etc/modules-load-order"
    for module in $(module_files "$release" "$@"); do
        name=$(basename "$module" .xz)
        case $module in
        *.xz) xz -dc "$module" >"$stage/lib/modules/$name" ;;
        *) cp "$module" "$stage/lib/modules/$name" ;;
        esac
        echo "$name" >>"$stage/etc/modules-load-order"
    done
}
