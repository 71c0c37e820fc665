# Shared part of the MinGW-w64 cross toolchains. The including file sets FX2_MINGW_TRIPLET.
# The -posix compilers are used throughout: the C++ standard library's threads are complete with
# them, and the static link below carries their runtime, so no MinGW DLL is needed at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${FX2_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FX2_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FX2_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${FX2_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${FX2_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${FX2_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
