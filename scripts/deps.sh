# Installs the Debian packages a task needs when they are missing. Sourced by the
# set-up scripts: ensure_packages build|test|run|windows.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                libsqlite3-dev qt6-base-dev qt6-qpa-plugins fonts-nanum libqcustomplot-dev
                libmosquitto-dev nlohmann-json3-dev libudev-dev)
TEST_PACKAGES=(clang libclang-rt-14-dev lld mosquitto mosquitto-clients openssl python3)
RUN_PACKAGES=(libmosquitto1)
# The .deb and its checks: cpack's dependency scan, lintian and the validators.
TEST_PACKAGES+=(dpkg-dev lintian desktop-file-utils appstream man-db bash-completion)

# The live page and /metrics (CivetWeb); a real Prometheus and a headless browser test them.
# dpkg-dev unpacks CivetWeb's source for the build with IPv6 (scripts/build-civetweb.sh).
BUILD_PACKAGES+=(libcivetweb-dev dpkg-dev zlib1g-dev)
TEST_PACKAGES+=(prometheus chromium)
RUN_PACKAGES+=(libcivetweb1)

# The Windows cross build: mingw-w64 with posix threads, Wine to run its tests, and what
# scripts/windows/build-deps.sh needs to build the libraries from Debian's sources (dpkg-source
# unpacks them, tclsh and make build SQLite's one-file source, googletest ships its source).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev tcl make python3
                  googletest)
# The window's installer (makensis), and its tests under Wine on a virtual display: keys sent
# with xdotool, titles read with xprop, screenshots with ImageMagick's import, a Korean font
# for the prefix.
WINDOWS_PACKAGES+=(nsis xvfb xauth xdotool x11-utils imagemagick fonts-nanum)
# Authenticode signatures on the programs and the installer; openssl makes a test certificate.
WINDOWS_PACKAGES+=(osslsigncode openssl)

ensure_packages() {
  local wanted=("${BUILD_PACKAGES[@]}") missing=() pkg
  for kind in "$@"; do
    case $kind in
      test) wanted+=("${TEST_PACKAGES[@]}") ;;
      run) wanted+=("${RUN_PACKAGES[@]}") ;;
      windows) wanted+=("${WINDOWS_PACKAGES[@]}") ;;
    esac
  done
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  # Root is needed for this and nothing else: ask through sudo, and only now.
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
    echo "Installing needs root; sudo may ask for your password."
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
