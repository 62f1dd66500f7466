#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64, posix threads) from Debian's own sources, once per
# machine, into a cache folder outside the clone; later runs find it complete and return at once.
# Prints the Qt folder as its last line (its lib/cmake/Qt6/qt.toolchain.cmake configures
# programs for Windows).
#   DOORLOCK_WINDOWS_CACHE  where the cache lives (default: /var/cache/quorlinstayra-doorlock as
#                           root, ~/.cache/quorlinstayra-doorlock otherwise)
#   DOORLOCK_BUILD_JOBS     parallel compile jobs (default: 2)
# The build runs at the lowest priority: it takes about half an hour on two cores.
#
# The folder holds Qt (Core, Gui, Widgets, Network, Sql, Test, Concurrent), the SQLite and ODBC
# drivers, the windows and offscreen platform plugins, the Windows styles, an SQLite DLL built
# from Debian's sqlite3 source (Debian's Qt source carries no SQLite), Qt's Chinese
# translations, the mingw runtime DLLs in bin/, and the toolchain file Qt was built with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix

# Debian's versions of the sources: the same as the host's Qt, whose tools (moc, rcc, uic)
# this build uses, so both sides generate the same code. A desk with wine32 has some libraries
# for i386 too: only the host architecture's (or an "all" package's) installed copy counts.
deb_version() {
    local host version
    host=$(dpkg --print-architecture)
    version=$(dpkg-query -W -f='${Architecture} ${db:Status-Status} ${source:Version}\n' "$1" \
                  2>/dev/null | awk -v host="$host" '($1 == host || $1 == "all") &&
                                                      $2 == "installed" { print $3; exit }')
    if [[ -z "$version" ]]; then
        echo "windows-qt.sh: $1 is not installed for $host (scripts/deps.sh windows installs it)" >&2
        return 1
    fi
    echo "$version"
}
"$root/scripts/deps.sh" windows >&2
qt_deb=$(deb_version libqt6core6)
sqlite_deb=$(deb_version libsqlite3-0)
l10n_deb=$(deb_version qt6-translations-l10n)
[[ "$qt_deb" == "$qt_version"+* ]] || {
    echo "windows-qt.sh: the host's Qt is $qt_deb, not $qt_version" >&2
    exit 1
}

# Everything the bundled libraries do not need is off: OpenGL (the windows plugin then needs
# dynamicgl off too), D-Bus, ICU (text codecs go through the Windows code pages), tablets,
# Vulkan, printing, OpenSSL. The image and font libraries are Qt's bundled ones.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_openssl=OFF
    -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON -DFEATURE_sql_odbc=ON
    -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF
    -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF
)
# The defaults of Debian's own build, so the DLL behaves like the host's libsqlite3.
sqlite_options=(-O2 -DSQLITE_ENABLE_COLUMN_METADATA=1 -DSQLITE_ENABLE_FTS3=1
                -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SECURE_DELETE=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY=1
                -DSQLITE_ENABLE_DBSTAT_VTAB=1 -DSQLITE_THREADSAFE=1)

key=$(printf '%s\n' "$qt_deb" "$sqlite_deb" "$l10n_deb" "$cxx" "${qt_options[@]}" \
          "${sqlite_options[@]}" | sha256sum | cut -c1-12)

if [[ $(id -u) -eq 0 ]]; then
    cache=${DOORLOCK_WINDOWS_CACHE:-/var/cache/quorlinstayra-doorlock}
else
    cache=${DOORLOCK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorlinstayra-doorlock}
fi
prefix=$cache/qt-$qt_version-mingw64-posix-$key
done_mark=$prefix/.complete

[[ -f "$done_mark" ]] && { echo "$prefix"; exit 0; }

# The cache is ours alone: code is built and later loaded from it, so nobody else may write to
# it (nor to anything above it that we make).
(umask 022 && mkdir -p "$cache")
if [[ $(stat -c %u "$cache") != $(id -u) ]] || [[ $(stat -c %A "$cache") == ?????w* ]] ||
    [[ $(stat -c %A "$cache") == ????????w* ]] || [[ -L "$cache" ]]; then
    echo "windows-qt.sh: $cache must be a folder of $(id -un) that nobody else can write to" >&2
    exit 1
fi

# Two runs at once: one builds, the other waits and then finds the cache complete.
exec 8>"$cache/.lock"
flock 8
[[ -f "$done_mark" ]] && { echo "$prefix"; exit 0; }

log() { echo "windows-qt.sh: $*" >&2; }
start=$(date +%s)
# The work folder stays when a run fails or is stopped: the next run goes on where it ended
# (the sources stay unpacked, Ninja rebuilds only what is missing). It goes once Qt is complete.
work=$cache/build-$key
mkdir -p "$work" "$prefix"

# Debian's source packages through a private apt configuration: its own source list and package
# lists in the work folder, and no package cache, so the machine's apt setup stays untouched.
fetch_sources() {
    [[ -f "$work/src/.unpacked" ]] && return
    local apt=$work/apt
    rm -rf "$apt" "$work/src"
    mkdir -p "$apt/sources" "$apt/lists/partial" "$work/src"
    cat >"$apt/sources/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources"
                -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::pkgcache="
                -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
    apt-get "${opts[@]}" -q update >&2
    (cd "$work/src" && apt-get "${opts[@]}" -q source --download-only \
        "qt6-base=$qt_deb" "sqlite3=$sqlite_deb" >&2)
    # apt checked the files against the signed release files; the .dsc signatures need a keyring
    # that is not installed.
    (cd "$work/src" && dpkg-source --no-check -x qt6-base_*.dsc qtbase >&2 &&
        dpkg-source --no-check -x sqlite3_*.dsc sqlite >&2)
    touch "$work/src/.unpacked"
}

# The toolchain file lives in the cache: Qt's own toolchain file loads it from there later.
write_toolchain() {
    cat >"$prefix/mingw-w64-posix.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
}

# The amalgamation is generated on the host (it needs tclsh), then compiled into a DLL.
build_sqlite() {
    local src=$work/src/sqlite
    [[ -f "$prefix/bin/sqlite3.dll" && -f "$prefix/include/sqlite3.h" ]] && return
    mkdir -p "$work/sqlite-host"
    (cd "$work/sqlite-host" && "$src/configure" -q >&2 && make -s sqlite3.c sqlite3.h >&2)
    mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"
    "$cc" -shared "${sqlite_options[@]}" "$work/sqlite-host/sqlite3.c" \
        -o "$prefix/bin/sqlite3.dll" -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a" >&2
    cp "$work/sqlite-host/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
}

build_qt() {
    local jobs=${DOORLOCK_BUILD_JOBS:-2}
    nice -n 19 cmake -S "$work/src/qtbase" -B "$work/qt-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-posix.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a" \
        "${qt_options[@]}" >&2
    nice -n 19 cmake --build "$work/qt-build" --parallel "$jobs" >&2
    cmake --install "$work/qt-build" >&2
}

# The program runs beside the mingw runtime; tests under Wine find it in bin/ with Qt's DLLs.
copy_runtime() {
    local dll
    for dll in libgcc_s_seh-1.dll libstdc++-6.dll; do
        cp "$("$cxx" -print-file-name=$dll)" "$prefix/bin/"
    done
    cp "/usr/$triple/lib/libwinpthread-1.dll" "$prefix/bin/"
}

# The .qm files do not depend on the platform: Debian's, of the same Qt version, serve as they
# are, which spares building Qt's translation sources and the host's lrelease run.
copy_translations() {
    mkdir -p "$prefix/translations"
    cp /usr/share/qt6/translations/{qt,qtbase}_zh_CN.qm "$prefix/translations/"
}

log "building Qt $qt_version for Windows into $prefix (log: stderr)"
fetch_sources
write_toolchain
build_sqlite
build_qt
copy_runtime
copy_translations
date -u +%FT%TZ >"$done_mark"
rm -rf "$work"
log "done in $((($(date +%s) - start) / 60)) min"
echo "$prefix"
