# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), tests under Wine.
#   scripts/windows/build-deps.sh            # once: the libraries, into a cache folder
#   scripts/windows/build-qt.sh              # once, for the window: Qt and QCustomPlot
#   cmake -S . -B BUILD -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         [-DVORNEL_WIN_DEPS=DIR] [-DVORNEL_WIN_QT=QTDIR]
# DIR defaults to $VORNEL_WIN_DEPS, else the folder build-deps.sh last made by default; QTDIR
# to $VORNEL_WIN_QT, else the folder build-qt.sh last made, where there is one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)

if(DEFINED ENV{XDG_CACHE_HOME})
  set(_cache "$ENV{XDG_CACHE_HOME}/vornel")
else()
  set(_cache "$ENV{HOME}/.cache/vornel")
endif()
if(DEFINED ENV{VORNEL_WIN_DEPS})
  set(_deps_default "$ENV{VORNEL_WIN_DEPS}")
else()
  set(_deps_default "${_cache}/win-deps")
endif()
set(VORNEL_WIN_DEPS "${_deps_default}" CACHE PATH
    "Prefix with the Windows builds of the libraries (scripts/windows/build-deps.sh)")
get_filename_component(VORNEL_WIN_DEPS "${VORNEL_WIN_DEPS}" REALPATH)
# try_compile projects read this file again: hand them the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNEL_WIN_DEPS VORNEL_WIN_QT)
if(NOT IS_DIRECTORY "${VORNEL_WIN_DEPS}")
  message(FATAL_ERROR "No Windows libraries in '${VORNEL_WIN_DEPS}': run "
                      "scripts/windows/build-deps.sh or set VORNEL_WIN_DEPS")
endif()

# Libraries, headers and packages from the prefix only; programs such as pkg-config and
# python3 from the host. The compiler's own Windows libraries (ws2_32, pthread, ...) are linked
# by name: found by path they would be the DLL import libraries, never the static ones.
set(CMAKE_FIND_ROOT_PATH "${VORNEL_WIN_DEPS}")

# Qt for Windows, when there is one (empty: none). Its moc, rcc and uic are Debian's own, of
# the same version.
if(DEFINED ENV{VORNEL_WIN_QT})
  set(_qt_default "$ENV{VORNEL_WIN_QT}")
elseif(EXISTS "${_cache}/win-qt/.complete")
  set(_qt_default "${_cache}/win-qt")
else()
  set(_qt_default "")
endif()
set(VORNEL_WIN_QT "${_qt_default}" CACHE PATH "Prefix with Qt for Windows (scripts/windows/build-qt.sh)")
if(VORNEL_WIN_QT)
  get_filename_component(VORNEL_WIN_QT "${VORNEL_WIN_QT}" REALPATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VORNEL_WIN_QT}")
  set(QT_HOST_PATH /usr)
  file(GLOB _qt_host_config /usr/lib/*/cmake/Qt6/Qt6Config.cmake)
  list(GET _qt_host_config 0 _qt_host_config)
  get_filename_component(_qt_host_cmake "${_qt_host_config}" DIRECTORY)
  get_filename_component(QT_HOST_PATH_CMAKE_DIR "${_qt_host_cmake}" DIRECTORY)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the prefix's .pc files and nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VORNEL_WIN_DEPS}/lib/pkgconfig:${VORNEL_WIN_DEPS}/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# One self-contained .exe: libstdc++, libgcc and winpthread linked in, no mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (and gtest's test discovery) run under Wine, in a prefix under the build tree
# unless WINEPREFIX says otherwise.
get_filename_component(_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_run};--default-prefix;${CMAKE_BINARY_DIR}/wineprefix")
