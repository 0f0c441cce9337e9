# Debian's hardening, which lintian checks in an installed program: relocations read-only once
# resolved, and resolved all at start, so that they cannot be overwritten later; and copies of
# memory and strings checked where the compiler knows the sizes (_FORTIFY_SOURCE), which needs an
# optimised build.
#
# Packagers bring flags of their own (dpkg-buildflags, a distribution's compiler that defines
# _FORTIFY_SOURCE by itself): ours fill only the gaps they leave, so that a level they chose,
# such as _FORTIFY_SOURCE=3, stands and the compiler warns of no redefinition.

# CMake takes CXXFLAGS and LDFLAGS from the environment at the first configure, but not CPPFLAGS,
# where dpkg-buildflags puts the preprocessor's flags (_FORTIFY_SOURCE among them). They are
# taken the same way: from the environment at the first configure, kept in the cache after.
set(RAW2BMP_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every compilation (CPPFLAGS of the first configure)")
separate_arguments(raw2bmp_cppflags UNIX_COMMAND "${RAW2BMP_CPPFLAGS}")
add_compile_options(${raw2bmp_cppflags})

string(TOUPPER "${CMAKE_BUILD_TYPE}" raw2bmp_build_type)
set(raw2bmp_compile_flags
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${raw2bmp_build_type}} ${RAW2BMP_CPPFLAGS}")
# What the compiler defines by itself in an optimised build with these flags.
separate_arguments(raw2bmp_flag_list UNIX_COMMAND "-O2 ${raw2bmp_compile_flags}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${raw2bmp_flag_list} -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE raw2bmp_predefined ERROR_QUIET)
# Any mention in the flags counts, -U_FORTIFY_SOURCE too: the packager decided.
if(raw2bmp_compile_flags MATCHES "_FORTIFY_SOURCE"
   OR raw2bmp_predefined MATCHES "#define _FORTIFY_SOURCE")
    message(STATUS "_FORTIFY_SOURCE: as the compiler and its flags set it")
else()
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

set(raw2bmp_link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${raw2bmp_build_type}}")
if(NOT raw2bmp_link_flags MATCHES "-z[ ,]*relro")
    add_link_options(LINKER:-z,relro)
endif()
if(NOT raw2bmp_link_flags MATCHES "-z[ ,]*now")
    add_link_options(LINKER:-z,now)
endif()
