#!/bin/sh
# No run path of the given ELF files (RPATH or RUNPATH) holds an element that the loader would take
# from the current directory or resolve against it: an empty element, "." or any relative path. A
# root program run in someone else's directory would load that person's libc. Absolute elements and
# ones that start at $ORIGIN are fine.
# Usage: check_runpath.sh <readelf> <file>...
set -eu
readelf=$1
shift
status=0
for f in "$@"; do
    # "Library runpath: [a:b]" or "Library rpath: [a:b]"; none at all is fine.
    paths=$("$readelf" -dW "$f" | sed -n 's/.*(R[UN]*PATH).*Library r[a-z]*path: \[\(.*\)\]$/\1/p')
    echo "$paths" | grep -q . || continue
    for path in $(echo "$paths" | tr ':' '\n' | sed 's/^$/<empty>/' | sort -u); do
        # The loader's own $ORIGIN, literally.
        # shellcheck disable=SC2016
        case $path in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *)
            echo "$f: run path element \"$path\" is resolved against the current directory ($paths)"
            status=1
            ;;
        esac
    done
done
exit $status
