# The release artefacts, built by `cpack` in a build folder from what cmake/install.cmake installs:
#   Linux (default preset):   fx2test_<version>_amd64.deb
#   Windows (windows preset): fx2test-<version>-win64.zip (or -win32 from the i686 preset)
# The version is the project's (root CMakeLists.txt), as in the programs' fx2_version.h.
set(FX2_PACKAGE_MAINTAINER "fx2test developers <fx2test-devel@example.org>"
    CACHE STRING "Maintainer named in the Debian package (Name <address>)")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the fx2test developers")
set(CPACK_PACKAGE_CONTACT "${FX2_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for USB boards built on the FX2 USB controller")
# Lines under 80 characters, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "fx2test runs four tests against a USB board built on the FX2 USB\n"
    "controller: a timed 32 MiB image-stream read, a 256-byte serial transmit,\n"
    "a 256-byte serial receive with comparison, and the serial-number query.\n"
    "fx2test is the dialog for real boards (reached through libusb-1.0),\n"
    "fx2test-sim the same dialog on a simulated board, and fx2test-cli the\n"
    "same tests from the command line for scripts and test benches.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Directories as a distribution lays them down, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The source archive (package_source): the tracked tree, without build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_SYSTEM_NAME win32)
    endif()
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FX2_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Dependencies from the shared libraries the programs link, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
