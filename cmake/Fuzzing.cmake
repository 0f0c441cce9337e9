# The build of the fuzz targets (RAW2BMP_BUILD_FUZZERS): tests/fuzz on libFuzzer, and only what
# they link, the core and the converter, which need no Qt. libFuzzer comes with clang, so the
# build folder is one of its own configured with it (scripts/dev fuzz configures build/fuzz with
# CXX=clang++ and the build type Sanitize, whose optimisation keeps the assertions). The code
# is built with libFuzzer's coverage counters, so that the fuzzer sees which of its branches an
# input takes, and with AddressSanitizer and UndefinedBehaviorSanitizer, so that a fault is a
# crash; each target is linked with libFuzzer's main.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR
        "RAW2BMP_BUILD_FUZZERS needs clang, which brings libFuzzer: configure a build folder of "
        "its own with CXX=clang++ (scripts/dev fuzz does).")
endif()

add_compile_options(-g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

add_subdirectory(src/core)
add_subdirectory(src/converter)
add_subdirectory(tests/fuzz)
