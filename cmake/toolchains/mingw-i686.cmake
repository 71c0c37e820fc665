# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686). This machine cannot
# run 32-bit programs, so this build is a compile and link check.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FX2_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
