# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model, so the
# libraries' std::thread and std::mutex work), against the dependency prefix that
# scripts/windows/prefix.sh builds. The prefix comes from -DMELVORA_WINDOWS_PREFIX=... or the
# environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MELVORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MELVORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MELVORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MELVORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MELVORA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MELVORA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile() projects read this file again without the cache: pass the prefix on.
if(MELVORA_WINDOWS_PREFIX)
  set(ENV{MELVORA_WINDOWS_PREFIX} "${MELVORA_WINDOWS_PREFIX}")
elseif(DEFINED ENV{MELVORA_WINDOWS_PREFIX})
  set(MELVORA_WINDOWS_PREFIX "$ENV{MELVORA_WINDOWS_PREFIX}")
endif()
if(NOT MELVORA_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set MELVORA_WINDOWS_PREFIX to the Windows dependency prefix")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MELVORA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${MELVORA_WINDOWS_PREFIX}" /usr/${MELVORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's moc, rcc and uic run on the build machine: the native Qt of the same version inside
# the prefix.
if(NOT QT_HOST_PATH AND EXISTS "${MELVORA_WINDOWS_PREFIX}/host")
  set(QT_HOST_PATH "${MELVORA_WINDOWS_PREFIX}/host" CACHE PATH "")
endif()

# pkg-config looks only into the prefix, never at the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${MELVORA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run at build time (test discovery) and from ctest through wine. wine64 is not
# on PATH in Debian; wine alone wants the 32-bit loader too.
find_program(MELVORA_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MELVORA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MELVORA_WINE64}")
endif()
