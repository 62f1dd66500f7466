#!/usr/bin/env bash
# Installs the Debian 12 packages that building (with "package", packaging; with "test",
# testing, packaging included; with "windows", building for Windows) needs. Does nothing when
# they are all present.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
          qt6-translations-l10n)
if [[ "${1:-}" == "package" || "${1:-}" == "test" ]]; then
    # The package carries an i686 cardwr-bridge.exe, for the lock maker's 32-bit DLL.
    packages+=(dpkg-dev file gcc-mingw-w64-i686)
fi
if [[ "${1:-}" == "test" ]]; then
    packages+=(libqt6sql6-psql postgresql sqlite3 clang libclang-rt-14-dev clang-format shellcheck)
    # The record store through ODBC: unixODBC, the PostgreSQL ODBC driver, Qt's ODBC driver.
    packages+=(unixodbc odbc-postgresql libqt6sql6-odbc)
    # The package test: checking the .deb files, installing them, the service's unit file.
    packages+=(lintian adduser systemd)
    # The lock maker's encoder library is a 32-bit Windows DLL: the bridge and the simulator
    # DLL are cross-compiled and run under Wine, which also serves as the oracle for how
    # Windows reads Option.ini. The x86_64 pair serves hosts whose kernel runs no 32-bit
    # programs.
    packages+=(g++-mingw-w64-i686 wine wine32:i386
               gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine64)
    # A desk with wine32 often has i386 copies of libraries the Windows build asks dpkg about:
    # the test command builds for Windows on such a machine.
    packages+=(libsqlite3-0:i386)
    # tst_programclosing: the real window on a private X server, driven by keys.
    packages+=(xvfb xdotool libx11-dev)
fi

if [[ "${1:-}" == "windows" ]]; then
    # scripts/windows-qt.sh: Debian's Qt and SQLite sources unpacked, SQLite's amalgamation
    # generated (tclsh), both compiled with the posix thread model, whose std::thread and
    # std::mutex the program uses; Wine runs the Windows tests.
    packages+=(dpkg-dev make tcl gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine64)
    # The 32-bit bridge for the lock maker's DLL; the installer and the portable zip.
    packages+=(gcc-mingw-w64-i686 nsis zip)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
# wine32 comes from the i386 archive.
if [[ " ${missing[*]} " == *":i386 "* ]] && [[ $(dpkg --print-architecture) == amd64 ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
