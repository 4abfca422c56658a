#!/usr/bin/env bash
# `make deb`: the Debian packages build/torvik_VERSION_amd64.deb and build/wipexa_VERSION_amd64.deb,
# built the Debian way (dpkg-buildpackage, debhelper, the rules in debian/) from a copy of the
# sources under build/deb/, their dependencies computed by dh_shlibdeps; then lintian, which must
# report no error.
#   scripts/deb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "scripts/deb.sh: $*" >&2; exit 1; }
for tool in dpkg-buildpackage dh lintian git; do
    command -v "$tool" >/dev/null || die "'$tool' not found: 'make deps' installs it (debhelper, lintian)"
done
build=${1:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# One version for the project: CMake's project(VERSION).
version=$(sed -n 's/^project(vantrel_toolkit VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project(vantrel_toolkit VERSION ...) in CMakeLists.txt"

work=$build/deb
rm -rf "$work" && mkdir -p "$work/src"
# The sources as the working tree has them (committed or not), without build directories.
git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion --ignore-failed-read -T - -cf - | tar -xf - -C "$work/src"

stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
cat >"$work/src/debian/changelog" <<CHANGELOG
vantrel-toolkit ($version) unstable; urgency=medium

  * Built from the project's sources.

 -- Vantrel toolkit team <toolkit@vantrel.example>  $(date -R -u -d "@$stamp")
CHANGELOG

echo "building the packages (log: $work/build.log)"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    die "dpkg-buildpackage failed (log: $work/build.log)"
fi
debs=()
for package in torvik wipexa; do
    deb=${package}_${version}_amd64.deb
    [ -s "$work/$deb" ] || die "dpkg-buildpackage made no $deb"
    cp "$work/$deb" "$build/$deb"
    debs+=("$build/$deb")
done

lintian_out=$work/lintian.txt
lintian --fail-on error --display-info "${debs[@]}" >"$lintian_out" 2>&1 || { cat "$lintian_out"; die "lintian reports errors"; }
cat "$lintian_out"
for deb in "${debs[@]}"; do
    echo "$deb: $(dpkg-deb -f "$deb" Depends)"
done
