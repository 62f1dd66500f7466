#!/usr/bin/env bash
# Builds the program for 64-bit Windows (scripts/build-windows.sh) and packages it twice, into
# dist/:
#   QuorlinStayra-Doorlock-<version>-setup.exe       the NSIS installer (packaging/windows)
#   QuorlinStayra-Doorlock-<version>-portable.zip    everything in one folder, data beside the
#                                                    program, the encoder simulator included
# Prints the installer's path on its last line. The first run builds Qt for Windows (an hour
# or so on two cores); later runs reuse it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" windows >&2
qt=$("$root/scripts/windows-qt.sh" | tail -n 1)
build=$("$root/scripts/build-windows.sh" | tail -n 1)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
dist=$root/dist
name=QuorlinStayra-Doorlock-$version

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
program=$stage/program

# What runs: ours from the build, then Qt's DLLs, plugins and Chinese translations and the
# mingw runtime, found beside the program through qt.conf.
mkdir -p "$program" "$stage/data" "$stage/simulator"
for file in VeltraKandorDoorlock.exe doorlock-send.exe cardwr-bridge.exe cardwr-bridge64.exe; do
    cp "$build/bin/$file" "$program/"
done
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6Sql sqlite3 \
           libgcc_s_seh-1 libstdc++-6 libwinpthread-1; do
    cp "$qt/bin/$dll.dll" "$program/"
done
for plugin in platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle \
              sqldrivers/qsqlite sqldrivers/qsqlodbc; do
    mkdir -p "$program/plugins/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin.dll" "$program/plugins/$plugin.dll"
done
mkdir -p "$program/translations"
cp "$qt"/translations/{qt,qtbase}_zh_CN.qm "$program/translations/"
printf '[Paths]\r\nPrefix = .\r\nPlugins = plugins\r\nTranslations = translations\r\n' \
    >"$program/qt.conf"
cp "$build/bin/Client.db" "$stage/data/"
cp "$build/cardwr-dll/CardWR.dll" "$stage/simulator/"

# The uninstaller removes exactly what was installed: every file, then the folders deepest first.
# shellcheck disable=SC2016 # $INSTDIR is NSIS's, not the shell's
{
    (cd "$program" && find . -type f | sort) | while read -r file; do
        file=${file#./}
        printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
    done
    (cd "$program" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
        dir=${dir#./}
        printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done
} >"$stage/uninstall-files.nsh"

mkdir -p "$dist"
installer=$dist/$name-setup.exe
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
    "$root/packaging/windows/installer.nsi" >&2

# The portable folder: the program, its data and the simulator's CardWR.dll in one place.
portable=$stage/$name
cp -r "$program" "$portable"
cp "$stage/data/Client.db" "$stage/simulator/CardWR.dll" "$portable/"
rm -f "$dist/$name-portable.zip"
(cd "$stage" && zip -q -r -X "$dist/$name-portable.zip" "$name")

echo "packaged $dist/$name-portable.zip" >&2
echo "$installer"
