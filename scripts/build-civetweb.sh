#!/bin/bash
# build-civetweb.sh [PREFIX]
# build-civetweb.sh --built   prints the prefix of a finished build of this recipe, or fails
# Builds CivetWeb for this machine from Debian's own source of the packaged version, with the
# IPv6 listening that Debian's libcivetweb is built without: a static, position-independent
# library (no SSL, no CGI, no Lua, no server program) with its header and CMake package, into
# PREFIX: the argument, else $VORNEL_CIVETWEB, else a folder in the user's cache named after
# the version and this recipe. A finished one is reused; the first build takes about a minute.
set -euo pipefail
built_only=false
if [ "${1:-}" = --built ]; then
  built_only=true
  shift
fi

here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps.sh"
me=build-civetweb what="CivetWeb with IPv6"
source "$here/cache-build.sh"
$built_only || ensure_packages build

source_version=$(version libcivetweb-dev source:Package)=$(version libcivetweb-dev source:Version)
# The cache is keyed by what makes the build; the recipe number goes up whenever a change
# below changes what it makes.
recipe=1
key=$({
  printf '%s\n' "recipe $recipe" "$source_version"
  gcc --version | head -n1
} | sha256sum | cut -c1-12)
if $built_only; then
  done_prefix=${1:-${VORNEL_CIVETWEB:-$cache/civetweb-$key}}
  [ "$(cat "$done_prefix/.complete" 2>/dev/null)" = "$key" ] || exit 1
  echo "$done_prefix"
  exit 0
fi
open_prefix civetweb "$key" "${1:-${VORNEL_CIVETWEB:-}}"

sources_step() { fetch_sources "$source_version"; }

build_civetweb() {
  local b=$work/build
  run civetweb cmake -S "$(src_dir civetweb)" -B "$b" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCIVETWEB_ENABLE_IPV6=ON -DCIVETWEB_ENABLE_SSL=OFF -DCIVETWEB_DISABLE_CGI=ON \
    -DCIVETWEB_ENABLE_LUA=OFF -DCIVETWEB_ENABLE_CXX=OFF -DCIVETWEB_ENABLE_ASAN=OFF \
    -DCIVETWEB_BUILD_TESTING=OFF -DCIVETWEB_ENABLE_SERVER_EXECUTABLE=OFF \
    -DCIVETWEB_INSTALL_EXECUTABLE=OFF
  run civetweb cmake --build "$b" -j"$(nproc)"
  run civetweb cmake --install "$b"
}

step "sources from Debian ($source_version)" sources_step
step "CivetWeb ${source_version#*=}, static, with IPv6" build_civetweb
close_prefix civetweb
