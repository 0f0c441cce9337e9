# Every test of the build tree has a time limit of its own (its TIMEOUT property), so that a hung
# test fails in minutes wherever ctest is run, with or without --timeout.
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P check_time_limits.cmake

execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
    OUTPUT_VARIABLE listing RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "ctest --show-only=json-v1 failed (${code})")
endif()

string(JSON count LENGTH "${listing}" tests)
set(unlimited)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON name GET "${listing}" tests ${index} name)
    set(limit 0)
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${index} properties)
    if(NOT none)
        string(JSON property_count LENGTH "${properties}")
        math(EXPR last_property "${property_count} - 1")
        foreach(property RANGE ${last_property})
            string(JSON property_name GET "${properties}" ${property} name)
            if(property_name STREQUAL "TIMEOUT")
                string(JSON limit GET "${properties}" ${property} value)
            endif()
        endforeach()
    endif()
    if(NOT limit GREATER 0)
        list(APPEND unlimited "${name}")
    endif()
endforeach()

if(unlimited)
    list(JOIN unlimited "\n  " unlimited)
    message(FATAL_ERROR "tests without a TIMEOUT:\n  ${unlimited}")
endif()
message(STATUS "ok: all ${count} tests have a time limit")
