# What `cmake --install <build>` puts in place on Linux: the programs, fx2test-cli's man page,
# the udev rule that lets the user at the seat open a board, the desktop entry and its icon.
#
# The rule matches boards by vendor and product id. Give them at configure time to install a
# filled-in rule (hex, as lsusb shows them):
#   cmake --preset default -DFX2_BOARD_VENDOR_ID=vvvv -DFX2_BOARD_PRODUCT_ID=pppp
# Without them the rule is installed with its placeholders, to be edited by hand.
if(WIN32)
    return()
endif()

include(GNUInstallDirs)

set(FX2_BOARD_VENDOR_ID "" CACHE STRING "Board vendor id (4 hex digits) for the installed udev rule")
set(FX2_BOARD_PRODUCT_ID "" CACHE STRING "Board product id (4 hex digits) for the installed udev rule")
# udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d, not /usr/local: with another prefix,
# point this at one of those (an absolute path) or copy the rule there.
set(FX2_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed")

foreach(program fx2test fx2test-sim fx2test-cli)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../cli/fx2test-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(fx2_rule ${CMAKE_CURRENT_LIST_DIR}/../contrib/70-fx2test.rules)
if(FX2_BOARD_VENDOR_ID AND FX2_BOARD_PRODUCT_ID)
    foreach(id FX2_BOARD_VENDOR_ID FX2_BOARD_PRODUCT_ID)
        if(NOT ${id} MATCHES "^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]$")
            message(FATAL_ERROR "${id} must be 4 hex digits, not '${${id}}'")
        endif()
    endforeach()
    file(READ ${fx2_rule} fx2_rule_text)
    string(TOLOWER "${FX2_BOARD_VENDOR_ID}" fx2_vid)
    string(TOLOWER "${FX2_BOARD_PRODUCT_ID}" fx2_pid)
    string(REPLACE "ATTR{idVendor}==\"XXXX\"" "ATTR{idVendor}==\"${fx2_vid}\"" fx2_rule_text "${fx2_rule_text}")
    string(REPLACE "ATTR{idProduct}==\"XXXX\"" "ATTR{idProduct}==\"${fx2_pid}\"" fx2_rule_text "${fx2_rule_text}")
    file(WRITE ${CMAKE_BINARY_DIR}/contrib/70-fx2test.rules "${fx2_rule_text}")
    set(fx2_rule ${CMAKE_BINARY_DIR}/contrib/70-fx2test.rules)
endif()
install(FILES ${fx2_rule} DESTINATION ${FX2_UDEV_RULES_DIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../contrib/fx2test.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The application icon: a PNG if the build has one, else the program's own icon file.
foreach(icon fx2test.png fx2test.ico)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../app/${icon})
        install(FILES ${CMAKE_CURRENT_LIST_DIR}/../app/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)
        break()
    endif()
endforeach()
