#!/bin/sh
# The tool and the shared libraries carry the hardening they are built with: full RELRO with immediate
# binding, a position-independent executable, the stack protector, and fortified calls in the builds
# that have them (optimised, without sanitizers).
# Usage: check_hardening.sh <readelf> <fortified: 0|1> <executable> <shared library>...
# Exits 77 (skipped) when there is no readelf.
set -eu
readelf=$1 fortified=$2 exe=$3
shift 3
if ! command -v "$readelf" >/dev/null 2>&1; then
    echo "no readelf: skipped"
    exit 77
fi

status=0
fail() {
    echo "$1: $2"
    status=1
}

for f in "$exe" "$@"; do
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
"$readelf" -hW "$exe" | grep -Eq '^[[:space:]]*Type:[[:space:]]+DYN' || fail "$exe" "not a position-independent executable"
[ "$fortified" = 1 ] || echo "fortified calls not checked: this build has them off"
exit $status
