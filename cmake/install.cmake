# What `cmake --install <build>` puts in place, and so what the packages hold (cmake/packaging.cmake
# packs exactly this).
#
# Linux: the programs, a man page for each, the desktop entry with its icon and AppStream
# metainfo, the license and changelog, and the udev rule that lets the user at the seat open a
# board. The rule matches boards by vendor and product id; give them at configure time to
# install a filled-in rule (hex, as lsusb shows them):
#   cmake --preset default -DFX2_BOARD_VENDOR_ID=vvvv -DFX2_BOARD_PRODUCT_ID=pppp
# Without them no rule is installed (a rule that matched other devices would open them to the
# user): its template goes with the documentation, to be filled in by hand.
#
# Windows: the programs, the README as text, the license and the notices of the third-party code
# linked into the programs, side by side in one folder.
#
# A program joins the install as soon as its target exists; its man page is <program>.1 in
# contrib/man/ or beside the program's sources.
set(FX2_PROGRAMS fx2test fx2test-sim fx2test-cli fx2test-board)
set(fx2_contrib ${CMAKE_CURRENT_LIST_DIR}/../contrib)
set(fx2_top ${CMAKE_CURRENT_LIST_DIR}/..)

if(WIN32)
    foreach(program IN LISTS FX2_PROGRAMS)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION .)
        endif()
    endforeach()
    # Text files with Windows line ends, under names Windows opens with a text editor.
    foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt"
                 "contrib/THIRD-PARTY-NOTICES.txt;THIRD-PARTY-NOTICES.txt")
        list(GET pair 0 source)
        list(GET pair 1 target)
        file(READ ${fx2_top}/${source} fx2_text)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fx2_top}/${source})
        string(REPLACE "\r\n" "\n" fx2_text "${fx2_text}")
        string(REPLACE "\n" "\r\n" fx2_text "${fx2_text}")
        file(WRITE ${CMAKE_BINARY_DIR}/doc/${target} "${fx2_text}")
        install(FILES ${CMAKE_BINARY_DIR}/doc/${target} DESTINATION .)
    endforeach()
    return()
endif()

include(GNUInstallDirs)

set(FX2_BOARD_VENDOR_ID "" CACHE STRING "Board vendor id (4 hex digits) for the installed udev rule")
set(FX2_BOARD_PRODUCT_ID "" CACHE STRING "Board product id (4 hex digits) for the installed udev rule")
# udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d, not /usr/local: with another prefix,
# point this at one of those (an absolute path) or copy the rule there.
set(FX2_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed")
set(fx2_docdir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

# Man pages are installed compressed, as man reads them and distributions expect. gzip -n keeps
# the name and time out of the file, so a rebuild gives the same bytes.
find_program(FX2_GZIP gzip REQUIRED)
set(fx2_compressed)
function(fx2_install_gzipped source destination)
    get_filename_component(name ${source} NAME)
    set(out ${CMAKE_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                       COMMAND ${FX2_GZIP} -9nc ${source} > ${out}
                       DEPENDS ${source}
                       COMMENT "Compressing ${name}")
    install(FILES ${out} DESTINATION ${destination})
    set(fx2_compressed ${fx2_compressed} ${out} PARENT_SCOPE)
endfunction()

foreach(program IN LISTS FX2_PROGRAMS)
    if(NOT TARGET ${program})
        continue()
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    get_target_property(program_dir ${program} SOURCE_DIR)
    set(page)
    foreach(candidate ${fx2_contrib}/man/${program}.1 ${program_dir}/${program}.1)
        if(EXISTS ${candidate})
            set(page ${candidate})
            break()
        endif()
    endforeach()
    if(page)
        fx2_install_gzipped(${page} ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        message(WARNING "${program} has no man page (${program}.1 in contrib/man/ or ${program_dir})")
    endif()
endforeach()

set(fx2_rule ${fx2_contrib}/70-fx2test.rules)
if(FX2_BOARD_VENDOR_ID OR FX2_BOARD_PRODUCT_ID)
    foreach(id FX2_BOARD_VENDOR_ID FX2_BOARD_PRODUCT_ID)
        if(NOT ${id} MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
            message(FATAL_ERROR "${id} must be 4 hex digits, not '${${id}}' (give both ids, or neither)")
        endif()
    endforeach()
    file(READ ${fx2_rule} fx2_rule_text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fx2_rule})
    string(TOLOWER "${FX2_BOARD_VENDOR_ID}" fx2_vid)
    string(TOLOWER "${FX2_BOARD_PRODUCT_ID}" fx2_pid)
    string(REPLACE "ATTR{idVendor}==\"XXXX\"" "ATTR{idVendor}==\"${fx2_vid}\"" fx2_rule_text "${fx2_rule_text}")
    string(REPLACE "ATTR{idProduct}==\"XXXX\"" "ATTR{idProduct}==\"${fx2_pid}\"" fx2_rule_text "${fx2_rule_text}")
    file(WRITE ${CMAKE_BINARY_DIR}/contrib/70-fx2test.rules "${fx2_rule_text}")
    install(FILES ${CMAKE_BINARY_DIR}/contrib/70-fx2test.rules DESTINATION ${FX2_UDEV_RULES_DIR})
else()
    install(FILES ${fx2_rule} DESTINATION ${fx2_docdir})
endif()

install(FILES ${fx2_contrib}/fx2test.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${fx2_contrib}/fx2test.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${fx2_contrib}/io.github.fx2test.fx2test.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The license as Debian keeps it, and the changelog, compressed as the man pages are.
install(FILES ${fx2_contrib}/debian/copyright DESTINATION ${fx2_docdir})
fx2_install_gzipped(${fx2_contrib}/debian/changelog ${fx2_docdir})

add_custom_target(fx2_docs ALL DEPENDS ${fx2_compressed})
