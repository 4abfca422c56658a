#!/usr/bin/env bash
# `make test-deb`: installs the packages `make deb` built into a fresh root with dpkg, runs each
# program's --version there (chrooted: only what the packages and the dependencies dh_shlibdeps
# computed put there), then purges them and checks that they leave nothing behind.
#
# The root holds only the packages' dependencies (and theirs), copied from this machine as Debian
# installed them: their files and their dpkg records, since their maintainer scripts cannot run
# in a root without a shell.
#   scripts/test-deb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "scripts/test-deb.sh: $*" >&2; exit 1; }
build=$(cd "${1:-build}" && pwd)
version=$(sed -n 's/^project(vantrel_toolkit VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
debs=("$build/torvik_${version}_amd64.deb" "$build/wipexa_${version}_amd64.deb")
for deb in "${debs[@]}"; do [ -s "$deb" ] || die "$deb is missing: run 'make deb' first"; done
[ "$(id -u)" = 0 ] || die "needs root (dpkg --root, chroot)"

passed=0
failed=0
check() {  # check TEXT CODE
    if eval "$2"; then
        passed=$((passed + 1))
        echo "ok: $1"
    else
        failed=$((failed + 1))
        echo "FAIL: $1"
    fi
}

# Package names of a Depends/Pre-Depends field: the first of each set of alternatives.
names() { tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d'; }

# The dependency closure, as this machine has it installed.
declare -A seen=()
queue=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Pre-Depends Depends | sed 's/^[A-Za-z-]*: //' | names; done)
while [ -n "$queue" ]; do
    next=
    for p in $queue; do
        [ -z "${seen[$p]:-}" ] || continue
        seen[$p]=1
        next+=" $(dpkg-query -W -f='${Pre-Depends},${Depends}' "$p" 2>/dev/null | names | tr '\n' ' ')"
    done
    queue=$next
done

work=$build/deb-test
root=$work/root
rm -rf "$work" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
for p in "${!seen[@]}"; do
    name=$(dpkg-query -W -f='${binary:Package}' "$p") || die "dependency $p is not installed here"
    dpkg-query -L "$p" | grep "^/" >"$root/var/lib/dpkg/info/$name.list"
    while IFS= read -r f; do
        # Files and links to files; directories (and merged-/usr links to them) come with their files.
        if [ -f "$f" ] || { [ -L "$f" ] && [ ! -d "$f" ]; }; then echo "${f#/}"; fi
    done <"$root/var/lib/dpkg/info/$name.list" | tar -C / --no-recursion -T - -cf - | tar -C "$root" -xf -
    { dpkg-query -s "$p"; echo; } >>"$root/var/lib/dpkg/status"
done
echo "fresh root: ${!seen[*]}"
listing() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort); }
listing >"$work/before.txt"

# dpkg looks for ldconfig and start-stop-daemon in the root it installs into; this one has
# neither (no libc-bin, no dpkg in it), which the packages do not need.
dpkg=(dpkg --root="$root" --force-bad-path)
check "dpkg installs both packages into the fresh root" '"${dpkg[@]}" -i "${debs[@]}" >"$work/install.txt" 2>&1'
for program in torvik wipexa; do
    check "$program --version runs in the root and names $version" \
        '[ "$(chroot "$root" /usr/sbin/$program --version 2>&1)" = "$program $version" ]'
    check "$program's manual page is installed" '[ -s "$root/usr/share/man/man8/$program.8.gz" ]'
done
check "the packages install nothing but the programs, their manual pages and documentation" \
    '[ -z "$("${dpkg[@]}" -L torvik wipexa | grep -v -E "^/(\.|usr|usr/sbin|usr/sbin/(torvik|wipexa)|usr/share|usr/share/man|usr/share/man/man8|usr/share/man/man8/(torvik|wipexa)\.8\.gz|usr/share/doc|usr/share/doc/(torvik|wipexa)(/.*)?|usr/share/lintian(/.*)?)$")" ]'
check "dpkg purges both packages" '"${dpkg[@]}" --purge torvik wipexa >"$work/purge.txt" 2>&1'
listing >"$work/after.txt"
check "the purge leaves the root as it was" 'diff -u "$work/before.txt" "$work/after.txt"'
[ $failed = 0 ] || { echo "--- dpkg said:"; cat "$work"/install.txt "$work"/purge.txt 2>/dev/null; }
echo "test-deb: $passed passed, $failed failed"
[ $failed = 0 ]
