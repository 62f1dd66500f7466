#!/bin/sh
# Creates the Wine prefix in which the profile oracle runs, once:
#   make-prefix.sh <wine loader> <wineserver> <prefix>
set -eu
wine=$1 wineserver=$2 prefix=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    "$wine" wineboot -i
    "$wineserver" -w
fi

# Wine takes its ANSI code page from the name of the locale alone; a zh_CN name makes it 936
# (GBK), as on a Chinese Windows. C.utf8 under that name serves when zh_CN is not installed.
locale="$prefix/locale/zh_CN.UTF-8"
if [ ! -d "$locale" ]; then
    mkdir -p "$prefix/locale"
    cp -r /usr/lib/locale/C.utf8 "$locale.tmp" && mv "$locale.tmp" "$locale"
fi
