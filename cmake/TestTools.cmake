# The programs that some tests run besides the build's own: each is looked for where those tests
# look for it, in PATH, when the build is configured. A test whose program is missing is left
# out, and named with the Debian package that brings the program in the configure's one
# "Left out" line, rather than failing later in ctest. With RAW2BMP_REQUIRE_TEST_TOOLS (as
# scripts/dev configures, and so CI), a missing program is an error instead.

option(RAW2BMP_REQUIRE_TEST_TOOLS
    "Fail the configure when a program that a test runs is missing, instead of leaving the test out"
    OFF)

# raw2bmp_test_tools(RESULT WHAT PROGRAM:PACKAGE...)
# Sets RESULT to TRUE when every PROGRAM is found in PATH. Otherwise sets it to FALSE and adds
# "WHAT (no PROGRAM...: PACKAGE...)" to what the configure leaves out. A PROGRAM written
# python3.MODULE is a module that Debian's /usr/bin/python3, which the tests run, must import.
function(raw2bmp_test_tools result what)
    set(missing_programs)
    set(missing_packages)
    foreach(pair IN LISTS ARGN)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 program)
        list(GET pair 1 package)
        string(MAKE_C_IDENTIFIER "RAW2BMP_PROGRAM_${program}" variable)
        if(program MATCHES "^python3\\.(.+)$")
            set(module ${CMAKE_MATCH_1})
            set(program "python3 module ${module}")
            # Found once, then kept, as find_program keeps what it finds.
            if(NOT ${variable})
                execute_process(COMMAND /usr/bin/python3 -c "import ${module}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
                if(status EQUAL 0)
                    set(${variable} TRUE CACHE INTERNAL "/usr/bin/python3 imports ${module}")
                endif()
            endif()
        else()
            # PATH alone: the tests run the program by its name.
            find_program(${variable} ${program} PATHS ENV PATH NO_DEFAULT_PATH)
        endif()
        if(NOT ${variable})
            list(APPEND missing_programs ${program})
            list(APPEND missing_packages ${package})
        endif()
    endforeach()
    if(NOT missing_programs)
        set(${result} TRUE PARENT_SCOPE)
        return()
    endif()
    list(REMOVE_DUPLICATES missing_packages)
    list(JOIN missing_programs ", " programs)
    list(JOIN missing_packages " " packages)
    if(RAW2BMP_REQUIRE_TEST_TOOLS)
        # An error that lets the configure go on, so that every missing program is named.
        message(SEND_ERROR "${what} needs ${programs}: install ${packages}")
    endif()
    set_property(GLOBAL APPEND PROPERTY RAW2BMP_LEFT_OUT "${what} (no ${programs}: ${packages})")
    set(${result} FALSE PARENT_SCOPE)
endfunction()

# raw2bmp_left_out(WHAT): adds WHAT, with its reason, to what the configure leaves out.
function(raw2bmp_left_out what)
    set_property(GLOBAL APPEND PROPERTY RAW2BMP_LEFT_OUT "${what}")
endfunction()

