# Fails when a shipped program defines a symbol that a testing library defines: nothing that only
# tests use may be linked into what we ship.
#   cmake -DNM=<nm> -DTESTING_LIBS=<a.a;b.a> -DPROGRAMS=<prog;prog> -P check_shipped_symbols.cmake
# A testing library's symbols are its strong, global definitions (nm types T, D, B, R); weak ones
# (inline functions and template instances, type W/V/u) are shared with any code and say nothing.

function(defined_symbols file out_var)
    execute_process(COMMAND ${NM} -C --defined-only ${file}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
    endif()
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(symbols)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-fA-F]* *[TDBR] (.+)$")
            list(APPEND symbols "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES symbols)
    set(${out_var} "${symbols}" PARENT_SCOPE)
endfunction()

set(testing_symbols)
foreach(lib IN LISTS TESTING_LIBS)
    defined_symbols(${lib} symbols)
    list(APPEND testing_symbols ${symbols})
endforeach()
list(LENGTH testing_symbols count)
if(count EQUAL 0)
    message(FATAL_ERROR "no symbols found in the testing libraries (${TESTING_LIBS}): the check would pass blindly")
endif()

set(found FALSE)
foreach(program IN LISTS PROGRAMS)
    defined_symbols(${program} shipped)
    foreach(symbol IN LISTS testing_symbols)
        list(FIND shipped "${symbol}" at)
        if(NOT at EQUAL -1)
            get_filename_component(name ${program} NAME)
            message(SEND_ERROR "${name} contains the testing symbol ${symbol}")
            set(found TRUE)
        endif()
    endforeach()
endforeach()
if(NOT found)
    message(STATUS "${count} testing symbols, none in: ${PROGRAMS}")
endif()
