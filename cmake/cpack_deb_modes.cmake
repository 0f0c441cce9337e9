# Read by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS). CPack gives the members
# of a .deb's outer (ar) archive the permissions that its files for them got from the umask of
# whoever runs it: 0664 under a umask of 0002. The archive is written again with the mode that
# every .deb has there, 0644, and every other byte as CPack wrote it.
#
# An ar archive is "!<arch>\n", then per member a header of 60 text bytes (name 16, time 12,
# owner 6, group 6, mode 8, size 10, "`\n") and the member's bytes, padded to an even length.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(work "${package}.members")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")

    file(SIZE "${package}" total)
    file(READ "${package}" magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    file(WRITE "${work}/magic" "${magic}")
    set(parts "${work}/magic")
    set(offset 8)
    set(index 0)
    while(offset LESS total)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 0 16 name)
        string(STRIP "${name}" name)
        string(SUBSTRING "${header}" 48 10 size)
        string(STRIP "${size}" size)
        string(SUBSTRING "${header}" 0 40 before_mode)
        string(SUBSTRING "${header}" 48 12 after_mode)
        file(WRITE "${work}/${index}.header" "${before_mode}100644  ${after_mode}")

        execute_process(COMMAND "${CPACK_RAW2BMP_AR}" p "${package}" "${name}"
            OUTPUT_FILE "${work}/${index}.data" RESULT_VARIABLE code)
        file(SIZE "${work}/${index}.data" extracted)
        if(NOT code EQUAL 0 OR NOT extracted EQUAL size)
            message(FATAL_ERROR "Cannot read the member ${name} of ${package}")
        endif()
        list(APPEND parts "${work}/${index}.header" "${work}/${index}.data")
        math(EXPR padding "${size} % 2")
        if(padding)
            file(WRITE "${work}/${index}.padding" "\n")
            list(APPEND parts "${work}/${index}.padding")
        endif()
        math(EXPR offset "${offset} + 60 + ${size} + ${padding}")
        math(EXPR index "${index} + 1")
    endwhile()

    execute_process(COMMAND "${CPACK_RAW2BMP_CMAKE}" -E cat ${parts}
        OUTPUT_FILE "${package}.new" RESULT_VARIABLE code)
    file(SIZE "${package}.new" written)
    if(NOT code EQUAL 0 OR NOT written EQUAL total)
        message(FATAL_ERROR "Cannot write ${package} again")
    endif()
    file(RENAME "${package}.new" "${package}")
    file(REMOVE_RECURSE "${work}")
endforeach()
