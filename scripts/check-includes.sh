#!/usr/bin/env bash
# Fails when the source units of a folder include each other around a circle.
#
#   check-includes.sh SOURCE_DIR FOLDER...   checks each folder (its subfolders with it)
#   check-includes.sh --self-test            shows that the check finds a circle
#
# A unit is X.cpp with X.h (either alone is a unit too). Unit X depends on unit Y when X.cpp or
# X.h includes Y.h with #include "..."; the name is looked up beside the including file, then
# in every directory of the folder. Includes that lead outside the folder do not count.
set -euo pipefail

# Prints the folder's edges, "X Y" per line (units as paths without extension, relative to
# the folder).
edges_of() {
    local folder=$1
    local -a dirs
    mapfile -t dirs < <(cd "$folder" && find . -type d | sed 's|^\./||; s|^\.$||' | sort)
    local file
    while IFS= read -r file; do
        local unit=${file%.*}
        local here
        here=$(dirname "$file")
        local name
        while IFS= read -r name; do
            local target=""
            if [ -f "$folder/$here/$name" ]; then
                target=$(realpath -m --relative-to="$folder" "$folder/$here/$name")
            else
                local d
                for d in "${dirs[@]}"; do
                    if [ -f "$folder/${d:+$d/}$name" ]; then
                        target=$(realpath -m --relative-to="$folder" "$folder/${d:+$d/}$name")
                        break
                    fi
                done
            fi
            [ -n "$target" ] || continue
            case $target in ../*) continue ;; esac
            local dep=${target%.*}
            [ "$dep" = "$unit" ] || echo "$unit $dep"
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$folder/$file")
    done < <(cd "$folder" && find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)
}

# Depth-first search over the edges on stdin; prints the first circle found ("a -> b -> a")
# and fails, or succeeds silently.
find_circle() {
    declare -A next=() color=()
    local from to
    while read -r from to; do
        next[$from]+="$to "
        color[$from]=0
        color[$to]=0
    done < <(sort -u)
    local -a stack
    local start
    for start in $(printf '%s\n' "${!color[@]}" | sort); do
        [ "${color[$start]}" = 0 ] || continue
        # Each frame: a unit and how many of its neighbours were visited.
        stack=("$start:0")
        color[$start]=1
        while [ ${#stack[@]} -gt 0 ]; do
            local top=${stack[-1]}
            local unit=${top%:*} done=${top##*:}
            local -a outs
            read -r -a outs <<<"${next[$unit]:-}"
            if [ "$done" -ge ${#outs[@]} ]; then
                color[$unit]=2
                unset 'stack[-1]'
                continue
            fi
            stack[-1]="$unit:$((done + 1))"
            local dep=${outs[$done]}
            if [ "${color[$dep]}" = 1 ]; then
                local path="" frame seen=0
                for frame in "${stack[@]}"; do
                    [ "${frame%:*}" = "$dep" ] && seen=1
                    [ $seen = 1 ] && path+="${frame%:*} -> "
                done
                echo "${path}${dep}"
                return 1
            fi
            if [ "${color[$dep]}" = 0 ]; then
                color[$dep]=1
                stack+=("$dep:0")
            fi
        done
    done
}

check_folder() {
    local folder=$1 label=$2
    local circle
    if ! circle=$(edges_of "$folder" | find_circle); then
        echo "include circle in $label: $circle"
        return 1
    fi
    echo "$label: no include circle"
}

self_test() {
    local tmp
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    local failed=0
    # A circle of three units, closed by a header two folders away.
    mkdir -p "$tmp/circle/sub"
    printf '#include "b.h"\n' >"$tmp/circle/a.cpp"
    printf '#pragma once\n' >"$tmp/circle/a.h"
    printf '#include "sub/c.h"\n' >"$tmp/circle/b.h"
    printf '#include "../a.h"\n' >"$tmp/circle/sub/c.cpp"
    printf '#pragma once\n' >"$tmp/circle/sub/c.h"
    local out
    if out=$(check_folder "$tmp/circle" circle); then
        echo "self-test: a -> b -> sub/c -> a was not found"
        failed=1
    elif [ "$out" != "include circle in circle: a -> b -> sub/c -> a" ]; then
        echo "self-test: wrong circle reported: $out"
        failed=1
    fi
    # Two units that include each other only through their headers.
    mkdir -p "$tmp/pair"
    printf '#include "y.h"\n' >"$tmp/pair/x.h"
    printf '  #  include "x.h" // a comment\n' >"$tmp/pair/y.h"
    if check_folder "$tmp/pair" pair >/dev/null; then
        echo "self-test: x <-> y was not found"
        failed=1
    fi
    # A layered folder: a unit's own header, shared headers, system and outside headers.
    mkdir -p "$tmp/layers"
    printf '#include "top.h"\n#include "mid.h"\n#include "low.h"\n#include <vector>\n' >"$tmp/layers/top.cpp"
    printf '#include "low.h"\n#include "../outside.h"\n' >"$tmp/layers/top.h"
    printf '#include "mid.h"\n#include "low.h"\n' >"$tmp/layers/mid.cpp"
    printf '#pragma once\n' >"$tmp/layers/mid.h"
    printf '#include "low.h"\n#include "elsewhere.h"\n' >"$tmp/layers/low.cpp"
    printf '#pragma once\n' >"$tmp/layers/low.h"
    printf '#include "top.h"\n' >"$tmp/outside.h"
    if ! out=$(check_folder "$tmp/layers" layers); then
        echo "self-test: a layered folder was refused: $out"
        failed=1
    fi
    if [ $failed = 0 ]; then
        echo "self-test: passed"
    fi
    return $failed
}

if [ "${1:-}" = --self-test ]; then
    self_test
    exit
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 SOURCE_DIR FOLDER... | --self-test" >&2
    exit 2
fi
source_dir=$1
shift
status=0
for folder in "$@"; do
    check_folder "$source_dir/$folder" "$folder" || status=1
done
exit $status
