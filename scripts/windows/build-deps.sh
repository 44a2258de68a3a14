#!/bin/bash
# build-deps.sh [PREFIX]
# Cross-builds the libraries vornel-cli links for 64-bit Windows from Debian's own sources,
# static, into PREFIX: SQLite, libmosquitto (no TLS), CivetWeb (no SSL, no CGI), GoogleTest
# with GoogleMock, and the nlohmann-json headers. The versions are those the Linux build
# links (the installed -dev packages).
# PREFIX is the argument, else $VORNEL_WIN_DEPS, else a folder in the user's cache named
# after the versions and this recipe, so a changed recipe builds anew. A finished PREFIX is
# reused. The sources come from the Debian mirror this machine's apt already uses, through a
# private apt state: the system's apt configuration is left alone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../deps.sh"
ensure_packages build windows
toolchain=$(cd "$here/../../cmake" && pwd)/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# Behind other work, but never ahead of what the caller set (test.sh runs it at 19).
[ "$(nice)" -ge 10 ] || renice -n 10 $$ >/dev/null || true

die() { echo "build-deps: $*" >&2; exit 1; }
version() { dpkg-query -W -f="\${$2}" "$1" 2>/dev/null || die "package $1 is not installed"; }

# Source package=version of each library, as apt-get source takes them.
sources=()
for dev in libsqlite3-dev libmosquitto-dev libcivetweb-dev; do
  sources+=("$(version "$dev" source:Package)=$(version "$dev" source:Version)")
done
gtest_version=$(version googletest Version)
json_version=$(version nlohmann-json3-dev Version)

key=$({
  printf '%s\n' "${sources[@]}" "googletest=$gtest_version" "nlohmann-json3=$json_version"
  "$triplet-gcc-posix" --version | head -n1
  cat "$0" "$toolchain"
} | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vornel
default_prefix=$cache/win-deps-$key
prefix=${1:-${VORNEL_WIN_DEPS:-$default_prefix}}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

# The stamp holds the key and is written last: it marks a finished build of this recipe.
if [ "$(cat "$prefix/.complete" 2>/dev/null)" = "$key" ]; then
  echo "Windows libraries up to date in $prefix"
  exit 0
fi
# Only a folder this script made (or an empty one) is ever emptied.
if [ -n "$(ls -A "$prefix")" ] && [ ! -e "$prefix/.vornel-win-deps" ]; then
  die "$prefix is not empty and was not made by this script"
fi
find "$prefix" -mindepth 1 -delete
touch "$prefix/.vornel-win-deps"

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-win-deps.XXXXXX")
trap '[ $? -eq 0 ] || echo "build-deps: failed; logs and sources kept in $work" >&2' EXIT
echo "Building the Windows libraries into $prefix (key $key, work in $work)"
start=$SECONDS

# run NAME COMMAND...: runs quietly into $work/NAME.log; shows the log's end if it fails.
run() {
  local log=$work/$1.log
  shift
  echo "  $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    return 1
  fi
}
step() {
  echo "== $1"
  local t=$SECONDS
  "$2"
  echo "   done in $((SECONDS - t)) s"
}

# deb-src lines for the Debian suites this machine installs from (main list and parts, one-line
# and deb822 forms), with their keyrings.
debian_source_lines() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v suite_re="^$codename(-updates|-security)?$" '
    function emit(types, uris, suites, comps, key,   t, u, s, nt, nu, ns, T, U, S, opt) {
      nt = split(types, T, " "); nu = split(uris, U, " "); ns = split(suites, S, " ")
      opt = key ~ /^\// ? "[signed-by=" key "] " : ""
      for (t = 1; t <= nt; t++) if (T[t] == "deb")
        for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) if (S[s] ~ suite_re)
          print "deb-src " opt U[u] " " S[s] " " comps
    }
    function flush() {
      if (enabled != "no" && types != "") emit(types, uris, suites, comps, key)
      types = uris = suites = comps = key = enabled = ""
    }
    FILENAME ~ /\.list$/ || FILENAME == "/etc/apt/sources.list" {
      sub(/#.*/, "")
      if ($1 != "deb") next
      key = ""
      line = $0
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        if (match(opts, /signed-by=[^ ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
      }
      n = split(line, F, " ")
      comps = F[4]
      for (i = 5; i <= n; i++) comps = comps " " F[i]
      emit("deb", F[2], F[3], comps, key)
      next
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[A-Za-z-]+:/ {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "signed-by") key = value
      else if (field == "enabled") enabled = tolower(value)
    }
    END { flush() }
  ' "${files[@]}" | sort -u
}

fetch_sources() {
  mkdir -p "$work/apt/lists/partial" "$work/src"
  debian_source_lines >"$work/apt/sources.list"
  [ -s "$work/apt/sources.list" ] || die "no Debian mirror for this release in /etc/apt"
  sed 's/^/   /' "$work/apt/sources.list"
  local apt=(-o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache::pkgcache=
             -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User="$(id -un)")
  run apt apt-get "${apt[@]}" update
  echo "   ${sources[*]}"
  (cd "$work/src" && run apt apt-get "${apt[@]}" source "${sources[@]}")
}

src_dir() { local d=("$work/src/$1"-*/); echo "${d[0]%/}"; }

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
step "sources from Debian" fetch_sources
step "nlohmann-json $json_version (headers)" install_json
step "SQLite ${sources[0]#*=}" build_sqlite
step "libmosquitto ${sources[1]#*=}" build_mosquitto
step "CivetWeb ${sources[2]#*=}" build_civetweb
step "GoogleTest $gtest_version" build_googletest

echo "$key" >"$prefix/.complete"
rm -rf "$work"
# The toolchain's default: the last prefix built where this script puts them by default.
if [ "$prefix" = "$default_prefix" ]; then
  ln -sfn "$(basename "$prefix")" "$cache/win-deps"
fi
echo "Windows libraries ready in $prefix ($((SECONDS - start)) s)"
