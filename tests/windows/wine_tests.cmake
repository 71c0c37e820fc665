# The Windows build's tests under CTest. Every test program runs under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-run.sh), all in one Wine prefix in the build folder,
# one at a time (RESOURCE_LOCK wine_prefix). Fixtures prepare the prefix:
#
#   wine_prefix       a fresh prefix, created before the first test and removed after the last
#   board             the simulated board's kernel driver (fx2testdrv.sys) installed, and removed again
#   board_no_cancel   the same driver built without its cancel routine, installed, then removed
#
# and each test belongs to one phase, run in this order:
#
#   BEFORE_BOARD      no board in the prefix yet
#   BOARD             the board installed
#   AFTER_REMOVAL     the board removed again: nothing of it may be found
#   NO_CANCEL         the board without a cancel routine installed
#
# (SETUP marks a fixture's own install or removal step, whose fixtures its caller sets.)
#
# Test programs of the wintest runner print "PASS name" or "FAIL name" per case and take a case
# name as their filter: each case is its own CTest test, windows.<program>.<case>.

set(FX2_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(FX2_WINE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Sets what a test needs to run in its phase (and under a display with DISPLAY).
function(_fx2_wine_test_properties test phase display)
    set(environment WINEPREFIX=${FX2_WINE_PREFIX})
    if(display)
        list(APPEND environment FX2_WINE_DISPLAY=1)
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}" RESOURCE_LOCK wine_prefix
                                            LABELS wine TIMEOUT 300)
    if(phase STREQUAL "BEFORE_BOARD")
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix)
        set_property(GLOBAL APPEND PROPERTY FX2_WINE_BEFORE_BOARD_TESTS ${test})
    elseif(phase STREQUAL "BOARD")
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "wine_prefix;board")
    elseif(phase STREQUAL "AFTER_REMOVAL")
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine_prefix DEPENDS windows.board.remove)
        set_property(GLOBAL APPEND PROPERTY FX2_WINE_AFTER_REMOVAL_TESTS ${test})
    elseif(phase STREQUAL "NO_CANCEL")
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "wine_prefix;board_no_cancel")
    elseif(NOT phase STREQUAL "SETUP")
        message(FATAL_ERROR "unknown phase of Wine test ${test}: ${phase}")
    endif()
endfunction()

# The cases of a wintest program, from the WT_CASE lines of its sources.
function(_fx2_wintest_cases target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(cases)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        if(source MATCHES "\\.cpp$")
            file(STRINGS ${source} lines REGEX "^WT_CASE\\([A-Za-z0-9_]+\\)")
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^WT_CASE\\(([A-Za-z0-9_]+)\\).*" "\\1" name "${line}")
                list(APPEND cases ${name})
            endforeach()
        endif()
    endforeach()
    if(NOT cases)
        message(FATAL_ERROR "${target}: no WT_CASE found in its sources")
    endif()
    # A case is run by its name as a filter that matches parts of names: no name may hold another.
    foreach(a IN LISTS cases)
        foreach(b IN LISTS cases)
            string(FIND "${b}" "${a}" at)
            if(NOT a STREQUAL b AND at GREATER -1)
                message(FATAL_ERROR "${target}: case ${a} is part of the name ${b}; rename one")
            endif()
        endforeach()
    endforeach()
    set(${out} ${cases} PARENT_SCOPE)
endfunction()

# fx2_wine_add_test(<name> <phase> [DISPLAY] COMMAND <target or program> [<arg>...])
#   One test run under Wine in its phase; a target as the command runs its .exe.
function(fx2_wine_add_test name phase)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)  # a build that cannot run here (i686) registers nothing
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "DISPLAY" "" "COMMAND")
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    _fx2_wine_test_properties(${name} ${phase} "${arg_DISPLAY}")
endfunction()

# fx2_wine_test(<target> <phase> [DISPLAY] [ARGS <arg>...])
#   One test per case of a wintest program: windows.<name>.<case>, where <name> is the target's
#   name without fx2_ and _test; the program runs with ARGS and the case's name.
function(fx2_wine_test target phase)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)  # a build that cannot run here (i686) registers nothing
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "DISPLAY" "" "ARGS")
    string(REGEX REPLACE "^fx2_|_test$" "" short ${target})
    _fx2_wintest_cases(${target} cases)
    foreach(case IN LISTS cases)
        add_test(NAME windows.${short}.${case} COMMAND ${target} ${arg_ARGS} ${case})
        _fx2_wine_test_properties(windows.${short}.${case} ${phase} "${arg_DISPLAY}")
    endforeach()
endfunction()

# fx2_e2e_test(<target> [DISPLAY] [ARGS <arg>...])
#   An end-to-end program (tests/windows/e2e, board_control's RunCases): its cases run with the
#   board installed, its NoBoard_ cases (with --no-board) once the board is removed again.
function(fx2_e2e_test target)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)  # a build that cannot run here (i686) registers nothing
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY" "" "ARGS")
    string(REGEX REPLACE "^fx2_|_test$" "" short ${target})
    _fx2_wintest_cases(${target} cases)
    foreach(case IN LISTS cases)
        if(case MATCHES "^NoBoard_")
            add_test(NAME windows.${short}.${case} COMMAND ${target} ${arg_ARGS} --no-board ${case})
            _fx2_wine_test_properties(windows.${short}.${case} AFTER_REMOVAL "${arg_DISPLAY}")
        else()
            add_test(NAME windows.${short}.${case} COMMAND ${target} ${arg_ARGS} ${case})
            _fx2_wine_test_properties(windows.${short}.${case} BOARD "${arg_DISPLAY}")
        endif()
    endforeach()
endfunction()

# fx2_e2e_program(<target> SOURCES <file>... [LIBRARIES <lib>...] [DISPLAY] [ARGS <arg>...])
#   Adds an end-to-end test program against the simulated board (with the board control and the
#   wintest runner) and registers its cases as fx2_e2e_test does.
function(fx2_e2e_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY" "" "SOURCES;LIBRARIES;ARGS")
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} fx2_e2e_board fx2_wintest)
    fx2_warnings(${target})
    if(arg_DISPLAY)
        fx2_e2e_test(${target} DISPLAY ARGS ${arg_ARGS})
    else()
        fx2_e2e_test(${target} ARGS ${arg_ARGS})
    endif()
endfunction()

# fx2_wine_expect_failure(<name> <phase> [DISPLAY] <failure line> <target> [<arg>...])
#   Passes when the program, run against something deliberately broken, exits with 1 and prints
#   the failure line of the case that must catch it (tests/windows/expect-case-fails.sh).
function(fx2_wine_expect_failure name phase)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)  # a build that cannot run here (i686) registers nothing
        return()
    endif()
    set(display "")
    set(args ${ARGN})
    list(GET args 0 first)
    if(first STREQUAL "DISPLAY")
        set(display DISPLAY)
        list(REMOVE_AT args 0)
    endif()
    list(POP_FRONT args failure_line target)
    add_test(NAME ${name}
             COMMAND ${FX2_WINE_TESTS_DIR}/expect-case-fails.sh ${failure_line}
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> ${args})
    _fx2_wine_test_properties(${name} ${phase} "${display}")
endfunction()
