#!/usr/bin/env bash
# Installs the Debian 12 packages that building (with "package", packaging; with "test",
# testing, packaging included) needs. Does nothing when they are all present.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev)
if [[ "${1:-}" == "package" || "${1:-}" == "test" ]]; then
    packages+=(dpkg-dev file)
fi
if [[ "${1:-}" == "test" ]]; then
    packages+=(libqt6sql6-psql postgresql sqlite3 clang libclang-rt-14-dev clang-format)
    # The record store through ODBC: unixODBC, the PostgreSQL ODBC driver, Qt's ODBC driver.
    packages+=(unixodbc odbc-postgresql libqt6sql6-odbc)
    # The package test: checking the .deb files, installing them, the service's unit file.
    packages+=(lintian adduser systemd)
fi

# Wine and mingw-w64 for tst_privateprofilewine (Windows' own profile reader as its oracle).
# wine32 needs the i386 architecture; where the kernel runs no 32-bit programs the 64-bit
# pair serves instead.
if [[ "${1:-}" == "test" ]]; then
    packages+=(gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 wine wine64 wine32:i386)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        if [[ $(id -u) -eq 0 ]]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
    fi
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
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
