# The one version number: project(VERSION ...) in the root build file. This writes it into
# fx2_version.h (FX2_VERSION_STRING, FX2_VERSION_RC, ...) for the resource script's version
# record and the programs; the packages take it from the same project version.
if(NOT PROJECT_VERSION_TWEAK MATCHES "^[0-9]+$")
    message(FATAL_ERROR "project(VERSION) needs four numbers (major.minor.patch.tweak), not ${PROJECT_VERSION}")
endif()
set(FX2_VERSION_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
set(FX2_VERSION_HEADER ${FX2_VERSION_INCLUDE_DIR}/fx2_version.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fx2_version.h.in ${FX2_VERSION_HEADER} @ONLY)
include_directories(${FX2_VERSION_INCLUDE_DIR})
