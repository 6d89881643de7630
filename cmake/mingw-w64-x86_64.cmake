# Cross build of the Windows programs with Debian's mingw-w64 (64-bit).
#
# The -posix compilers: the default thread model of GCC 12 for Windows has
# no std::thread and no std::mutex. Every program links -static, so that it
# imports only DLLs of Windows itself. ctest runs the programs through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and packages come only from the mingw tree; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CLI11 is header-only; its Debian package config would put all of
# /usr/include on the include path of the Windows build. Our own config
# exposes only the CLI headers.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw)

find_program(ZOZ_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOZ_WINE})
