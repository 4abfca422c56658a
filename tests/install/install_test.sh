#!/usr/bin/env bash
# The shipped files outside the programs:
#   install_test.sh lint  SOURCE_DIR BUILD_DIR   mandoc finds nothing to warn about in the pages
#   install_test.sh rules SOURCE_DIR BUILD_DIR   `cmake --install` puts the two programs in sbin
#                                                and their pages in share/man/man8, and nothing else
set -euo pipefail
what=$1 source=$2 build=$3
case $what in
lint)
    command -v mandoc >/dev/null || { echo "mandoc not found: 'make deps' installs it"; exit 1; }
    # Style notes (a referenced page not installed here) are not faults of the page.
    out=$(mandoc -T lint -W warning "$source"/doc/*.8 2>&1) && [ -z "$out" ] || { echo "$out"; exit 1; }
    ;;
rules)
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix/usr" >/dev/null
    got=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
    want=$'./usr/sbin/torvik\n./usr/sbin/wipexa\n./usr/share/man/man8/torvik.8\n./usr/share/man/man8/wipexa.8'
    [ "$got" = "$want" ] || { printf 'installed:\n%s\nexpected:\n%s\n' "$got" "$want"; exit 1; }
    ;;
*) echo "usage: install_test.sh lint|rules SOURCE_DIR BUILD_DIR"; exit 2 ;;
esac
