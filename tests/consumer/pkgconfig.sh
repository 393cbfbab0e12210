#!/bin/sh
# Builds and runs the consumer's C program against the installed SDK the way a C user would:
# with the flags `pkg-config --cflags --libs orvella` gives.
#   pkgconfig.sh <prefix> <libdir> <C compiler> <compile flags> <link flags> <output folder>
set -eu
prefix=$1 libdir=$2 cc=$3 cflags=$4 ldflags=$5 out=$6
here=$(dirname "$0")
case $libdir in
/*) ;;
*) libdir=$prefix/$libdir ;;
esac
export PKG_CONFIG_PATH="$libdir/pkgconfig"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR || true

[ "$(pkg-config --variable=prefix orvella)" = "$prefix" ] || {
    echo "orvella.pc: prefix $(pkg-config --variable=prefix orvella), expected $prefix" >&2
    exit 1
}
requires=$(pkg-config --print-requires-private orvella | tr '\n' ' ')
case $requires in
*libpng*libjpeg* | *libjpeg*libpng*) ;;
*)
    echo "orvella.pc: Requires.private is '$requires', expected libpng and libjpeg" >&2
    exit 1
    ;;
esac

flags=$(pkg-config --cflags --libs orvella)
mkdir -p "$out"
# shellcheck disable=SC2086 # the flags are lists of words
"$cc" $cflags "$here/project/main.c" $flags $ldflags -Wl,-rpath,"$libdir" -o "$out/consumer-pkgconfig"
"$out/consumer-pkgconfig"
