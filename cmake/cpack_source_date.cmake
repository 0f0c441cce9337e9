# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): the time stamps of the
# package's archive come from the source, not from the clock. SOURCE_DATE_EPOCH, when given,
# wins; otherwise it is the time of the last commit, or, outside a git checkout, the time of the
# changelog's newest entry.

if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
endif()

set(raw2bmp_epoch "")
if(CPACK_RAW2BMP_GIT)
    # Only the source's own checkout counts, not one that an unpacked source happens to sit in.
    execute_process(COMMAND "${CPACK_RAW2BMP_GIT}" -C "${CPACK_RAW2BMP_SOURCE_DIR}"
                            rev-parse --show-toplevel
        OUTPUT_VARIABLE raw2bmp_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${CPACK_RAW2BMP_SOURCE_DIR}" raw2bmp_source)
    if(raw2bmp_top AND EXISTS "${raw2bmp_top}")
        file(REAL_PATH "${raw2bmp_top}" raw2bmp_top)
    endif()
    if(raw2bmp_top STREQUAL raw2bmp_source)
        execute_process(COMMAND "${CPACK_RAW2BMP_GIT}" -C "${CPACK_RAW2BMP_SOURCE_DIR}"
                                log -1 --format=%ct
            OUTPUT_VARIABLE raw2bmp_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT raw2bmp_epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_RAW2BMP_SOURCE_DIR}/data/changelog"
                            -S Timestamp
        OUTPUT_VARIABLE raw2bmp_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT raw2bmp_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package: neither a git commit nor a changelog date "
                        "in ${CPACK_RAW2BMP_SOURCE_DIR}; set SOURCE_DATE_EPOCH.")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${raw2bmp_epoch}")
