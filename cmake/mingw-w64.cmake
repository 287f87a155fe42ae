# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads:
# std::thread and std::mutex need them). SNAPLARK_WINDOWS_PREFIX names the
# folder with the cross-built Qt, OpenSSL, curl, QtKeychain and libdeflate
# (scripts/build-windows-deps); without it only the compiler's own libraries
# are searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT SNAPLARK_WINDOWS_PREFIX AND DEFINED ENV{SNAPLARK_WINDOWS_PREFIX})
  set(SNAPLARK_WINDOWS_PREFIX "$ENV{SNAPLARK_WINDOWS_PREFIX}")
endif()
# Try-compiles run in projects of their own: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SNAPLARK_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(SNAPLARK_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SNAPLARK_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${SNAPLARK_WINDOWS_PREFIX}")
  # pkg-config sees only the cross-built libraries, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${SNAPLARK_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# Programs (moc, rcc) are the build machine's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine.
find_program(SNAPLARK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SNAPLARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SNAPLARK_WINE}")
endif()
