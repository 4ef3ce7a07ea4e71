#!/bin/sh
# Installs the build into a fresh prefix and checks the installed tool and shared libraries as
# check_hardening.sh checks the build tree's: the install rewrites run paths, so its result is
# checked on its own.
# Usage: check_installed.sh <cmake> <readelf> <fortified: 0|1> <build dir> <libdir>
set -eu
cmake=$1 readelf=$2 fortified=$3 build=$4 libdir=$5
here=$(dirname "$0")
. "$here/../install/install_prefix.sh"
install_prefix quorvel-hardening "$cmake" "$build" "$libdir"
sh "$here/check_hardening.sh" "$readelf" "$fortified" "$prefix/bin/quorvel" "$lib/libpavlin.so.1" \
    "$lib/libtelmar.so.1"
