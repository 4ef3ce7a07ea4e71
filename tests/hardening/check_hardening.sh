#!/bin/sh
# The tool and the shared libraries carry the hardening they are built with: full RELRO with immediate
# binding, a position-independent executable, the stack protector, and fortified calls in the builds
# that have them (optimised, without sanitizers). None of them, nor any other binary named after
# "--" (the simulated host's launcher and preload), has a run path that reaches the current directory.
# Usage: check_hardening.sh <readelf> <fortified: 0|1> <executable> <shared library>... [-- <binary>...]
# Exits 77 (skipped) when there is no readelf.
set -eu
readelf=$1 fortified=$2 exe=$3
shift 3
if ! command -v "$readelf" >/dev/null 2>&1; then
    echo "no readelf: skipped"
    exit 77
fi
hardened=
others=
for f in "$@"; do
    if [ "$f" = -- ]; then
        others=" "
    elif [ -n "$others" ]; then
        others="$others$f "
    else
        hardened="$hardened$f "
    fi
done

status=0
fail() {
    echo "$1: $2"
    status=1
}

# Binary names hold no blank: they are the build's and the install's own.
# shellcheck disable=SC2086
for f in "$exe" $hardened; do
    "$readelf" -lW "$f" | grep -q ' GNU_RELRO ' || fail "$f" "no GNU_RELRO segment"
    "$readelf" -dW "$f" | grep -Eq '\(FLAGS\).*BIND_NOW|\(BIND_NOW\)|\(FLAGS_1\).*[[:space:]]NOW' ||
        fail "$f" "symbols are not bound at load time (BIND_NOW)"
    # Undefined dynamic symbols, without their versions.
    undefined=$("$readelf" --dyn-syms -W "$f" | awk '$7 == "UND" && NF >= 8 { sub(/@.*/, "", $8); print $8 }')
    echo "$undefined" | grep -qx '__stack_chk_fail' || fail "$f" "no stack protector (__stack_chk_fail)"
    if [ "$fortified" = 1 ]; then
        echo "$undefined" | grep -v -x '__stack_chk_fail' | grep -q '^__.*_chk$' ||
            fail "$f" "no fortified call (__*_chk)"
    fi
done
# shellcheck disable=SC2086
sh "$(dirname "$0")/check_runpath.sh" "$readelf" "$exe" $hardened $others || status=1
"$readelf" -hW "$exe" | grep -Eq '^[[:space:]]*Type:[[:space:]]+DYN' || fail "$exe" "not a position-independent executable"
[ "$fortified" = 1 ] || echo "fortified calls not checked: this build has them off"
exit $status
