#!/bin/bash
# build-deps.sh [PREFIX]
# Cross-builds the libraries vornel-cli links for 64-bit Windows from Debian's own sources,
# static, into PREFIX: SQLite, libmosquitto (no TLS), CivetWeb (no SSL, no CGI), zlib, GoogleTest
# with GoogleMock, and the nlohmann-json headers. The versions are those the Linux build
# links (the installed -dev packages).
# PREFIX is the argument, else $VORNEL_WIN_DEPS, else a folder in the user's cache named
# after the versions and this recipe, so a changed recipe builds anew. A finished PREFIX is
# reused. The sources come from the Debian mirror this machine's apt already uses, through a
# private apt state: the system's apt configuration is left alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../deps.sh"
me=build-deps what="the Windows libraries"
source "$here/../cache-build.sh"
ensure_packages build windows
toolchain=$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# Behind other work, but never ahead of what the caller set (test.sh runs it at 19).
[ "$(nice)" -ge 10 ] || renice -n 10 $$ >/dev/null || true

# Source package=version of each library, as apt-get source takes them.
sources=()
for dev in libsqlite3-dev libmosquitto-dev libcivetweb-dev zlib1g-dev; do
  sources+=("$(version "$dev" source:Package)=$(version "$dev" source:Version)")
done
gtest_version=$(version googletest Version)
json_version=$(version nlohmann-json3-dev Version)

# The cache is keyed by what makes the build: the versions, the compiler and the recipe
# below, whose number goes up whenever a change to it (or to the toolchain file) changes what
# it makes.
recipe=2
key=$({
  printf '%s\n' "recipe $recipe" "${sources[@]}" "googletest=$gtest_version" \
    "nlohmann-json3=$json_version"
  "$triplet-gcc-posix" --version | head -n1
} | sha256sum | cut -c1-12)
open_prefix win-deps "$key" "${1:-${VORNEL_WIN_DEPS:-}}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache
                                          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# cmake_build NAME SOURCE [CMAKE ARGS...]: configures and builds with the toolchain, -O2.
cmake_build() {
  local name=$1 src=$2
  shift 2
  run "$name" cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVORNEL_WIN_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@"
}

build_sqlite() {
  local b=$work/build/sqlite3 src
  src=$(src_dir sqlite3)
  mkdir -p "$b"
  # SQLite's own build makes the one-file amalgamation with host tools (tclsh, lemon); the
  # cross compiler then builds that file alone.
  (cd "$b" && run sqlite3 "$src/configure" --disable-tcl --disable-readline --disable-editline)
  run sqlite3 make -C "$b" -j"$jobs" sqlite3.c sqlite3.h
  # What the history relies on: serialized threading (it opens with NOMUTEX per connection)
  # and URI names; the rest as Debian's own build where it changes the file or the errors.
  local defs=(-DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 -DSQLITE_SECURE_DELETE
              -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS)
  run sqlite3 ${launcher:+ccache} $triplet-gcc-posix -O2 "${defs[@]}" -c "$b/sqlite3.c" \
    -o "$b/sqlite3.o"
  run sqlite3 $triplet-ar rcs "$prefix/lib/libsqlite3.a" "$b/sqlite3.o"
  install -m 0644 "$b/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$b/sqlite3.h")
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine, static
Version: $version
Cflags: -I\${includedir}
Libs: -L\${libdir} -lsqlite3
EOF
}

build_mosquitto() {
  local b=$work/build/mosquitto
  cmake_build mosquitto "$(src_dir mosquitto)" -DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=OFF \
    -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
    -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF -DWITH_SOCKS=ON -DWITH_THREADING=ON
  # Only the static library: the shared one is of no use here.
  run mosquitto cmake --build "$b" --target libmosquitto_static
  install -D -m 0644 "$b/lib/libmosquitto_static.a" "$prefix/lib/libmosquitto.a"
  install -m 0644 "$(src_dir mosquitto)/include/mosquitto.h" \
    "$(src_dir mosquitto)/include/mqtt_protocol.h" "$prefix/include/"
  # The header declares DLL imports unless told the library is static.
  local version
  version=$(sed -n 's/^#define LIBMOSQUITTO_\(MAJOR\|MINOR\|REVISION\) \([0-9]*\).*/\2/p' \
              "$prefix/include/mosquitto.h" | paste -sd.)
  cat >"$prefix/lib/pkgconfig/libmosquitto.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mosquitto
Description: mosquitto MQTT library (C bindings), static, without TLS
Version: $version
Cflags: -I\${includedir} -DLIBMOSQUITTO_STATIC
Libs: -L\${libdir} -lmosquitto -lws2_32
EOF
}

build_civetweb() {
  cmake_build civetweb "$(src_dir civetweb)" -DCIVETWEB_ENABLE_SSL=OFF -DCIVETWEB_DISABLE_CGI=ON \
    -DCIVETWEB_ENABLE_IPV6=ON -DCIVETWEB_BUILD_TESTING=OFF \
    -DCIVETWEB_ENABLE_SERVER_EXECUTABLE=OFF -DCIVETWEB_INSTALL_EXECUTABLE=OFF \
    -DCIVETWEB_ENABLE_CXX=OFF -DCIVETWEB_ENABLE_ASAN=OFF
  run civetweb cmake --build "$work/build/civetweb"
  run civetweb cmake --install "$work/build/civetweb"
}

# zlib's handful of C files, built as a static libz.a, as the Linux build links -lz.
build_zlib() {
  local src b=$work/build/zlib objects=()
  src=$(src_dir zlib)
  mkdir -p "$b"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    run zlib ${launcher:+ccache} $triplet-gcc-posix -O2 -DNDEBUG -c "$src/$c.c" -o "$b/$c.o"
    objects+=("$b/$c.o")
  done
  run zlib $triplet-ar rcs "$prefix/lib/libz.a" "${objects[@]}"
  install -m 0644 "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_googletest() {
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  run googletest cmake --build "$work/build/googletest"
  run googletest cmake --install "$work/build/googletest"
}

# Header only: the packaged headers and CMake package, as the Linux build finds them.
install_json() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
sources_step() { fetch_sources "${sources[@]}"; }
step "sources from Debian" sources_step
step "nlohmann-json $json_version (headers)" install_json
step "SQLite ${sources[0]#*=}" build_sqlite
step "libmosquitto ${sources[1]#*=}" build_mosquitto
step "CivetWeb ${sources[2]#*=}" build_civetweb
step "zlib ${sources[3]#*=}" build_zlib
step "GoogleTest $gtest_version" build_googletest

close_prefix win-deps
