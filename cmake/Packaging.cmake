# Install rules and the Debian packages.
#
# Two packages are made from this one source, as Debian does for a library and its tools, each
# from the install component of its name, and each named after the program it holds:
#
# - raw2bmp-convert: the command-line converter, its manual page and its bash completion; for any
#   machine, a server without a display included. It depends on the libraries the converter
#   links, the C++ runtime, and on no GUI library.
# - raw2bmp: the window, its manual page, desktop entry, icons and AppStream metainfo. It depends
#   on Qt; it uses nothing of the converter's package, so it does not depend on it.
#
# Each holds the copyright file and changelog that Debian expects, in /usr/share/doc/<package>.
# Only what the packages hold is installed: `cmake --install` without a component installs both,
# and holds the same files as the two packages together. The static libraries, the tests, the
# benchmarks and orf-sample stay in the build tree.

include(GNUInstallDirs)

find_program(RAW2BMP_GZIP gzip REQUIRED)

# Compresses SOURCE into OUTPUT at build time, the way Debian wants its manual pages and
# changelogs: the best compression and no stored name or time stamp (gzip -9n), so that the same
# source always gives the same bytes.
function(raw2bmp_gzip source output)
    get_filename_component(name "${output}" NAME_WLE)
    get_filename_component(folder "${output}" DIRECTORY)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
        COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${folder}/${name}"
        COMMAND ${RAW2BMP_GZIP} -9nf "${folder}/${name}"
        DEPENDS "${source}"
        VERBATIM)
endfunction()

# The bash completion of raw2bmp-convert, where the bash-completion package loads it from on
# demand: its pkg-config variable completionsdir, taken relative to bash-completion's own prefix
# so that this install's prefix applies, else share/bash-completion/completions.
if(NOT DEFINED CACHE{RAW2BMP_BASH_COMPLETION_DIR})
    set(completions_dir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_get_variable(bash_completion_dir bash-completion completionsdir)
        pkg_get_variable(bash_completion_prefix bash-completion prefix)
        string(LENGTH "${bash_completion_prefix}/" prefix_length)
        if(bash_completion_prefix AND bash_completion_dir MATCHES "^${bash_completion_prefix}/.")
            string(SUBSTRING "${bash_completion_dir}" ${prefix_length} -1 completions_dir)
        endif()
    endif()
    set(RAW2BMP_BASH_COMPLETION_DIR "${completions_dir}" CACHE STRING
        "Folder of bash completions, relative to the install prefix")
endif()

# Every folder that the rules install into. Before the first file is installed, an install of
# both packages notes which of them, and of the folders above them, do not exist yet
# (install_folders.txt beside install_manifest.txt), so that uninstall.cmake can remove them
# again with the files: `cmake -P <build folder>/uninstall.cmake`.
install(CODE "
    set(RAW2BMP_BUILD_DIR \"${PROJECT_BINARY_DIR}\")
    set(RAW2BMP_INSTALL_FOLDERS \"$<TARGET_PROPERTY:raw2bmp_package_files,RAW2BMP_INSTALL_FOLDERS>\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_folders.cmake\")")
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake
               @ONLY)

# raw2bmp_install(PACKAGE FOLDER TARGETS|FILES ITEM...): installs the programs or files into
# FOLDER, relative to the prefix, as part of PACKAGE, and notes FOLDER for install_folders.cmake.
set(RAW2BMP_INSTALL_FOLDERS)
macro(raw2bmp_install package folder kind)
    if("${kind}" STREQUAL TARGETS)
        install(TARGETS ${ARGN} RUNTIME DESTINATION ${folder} COMPONENT ${package})
    else()
        install(${kind} ${ARGN} DESTINATION ${folder} COMPONENT ${package})
    endif()
    list(APPEND RAW2BMP_INSTALL_FOLDERS ${folder})
endmacro()

# The programs installed into bin, each in the package of its name, with its manual page, a roff
# source data/man/<program>.1 that is installed compressed into section 1, and the copyright file
# (in Debian's machine-readable format, which carries the licence text) and the changelog (kept
# in Debian's changelog format). Adding a program means adding it here, with its page and the
# description of its package (below).
set(RAW2BMP_PROGRAMS raw2bmp raw2bmp-convert)
set(RAW2BMP_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
raw2bmp_gzip(${PROJECT_SOURCE_DIR}/data/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
foreach(program IN LISTS RAW2BMP_PROGRAMS)
    raw2bmp_install(${program} ${CMAKE_INSTALL_BINDIR} TARGETS ${program})

    set(page ${PROJECT_SOURCE_DIR}/data/man/${program}.1)
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "The program ${program} is installed but has no manual page ${page}.")
    endif()
    raw2bmp_gzip(${page} ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    list(APPEND RAW2BMP_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    raw2bmp_install(${program} ${CMAKE_INSTALL_MANDIR}/man1
                    FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz)

    raw2bmp_install(${program} ${CMAKE_INSTALL_DATAROOTDIR}/doc/${program}
                    FILES ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz)
endforeach()

# The converter's bash completion (RAW2BMP_BASH_COMPLETION_DIR, above).
raw2bmp_install(raw2bmp-convert ${RAW2BMP_BASH_COMPLETION_DIR}
                FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/raw2bmp-convert)

# The window's desktop entry, and what software centres list, tied to it by its launchable.
raw2bmp_install(raw2bmp ${CMAKE_INSTALL_DATADIR}/applications
                FILES ${PROJECT_SOURCE_DIR}/data/raw2bmp.desktop)
raw2bmp_install(raw2bmp ${CMAKE_INSTALL_DATADIR}/metainfo
                FILES ${PROJECT_SOURCE_DIR}/data/org.example.raw2bmp.metainfo.xml)
# Its icons: the PNGs are rendered from the scalable icon; each goes where the hicolor theme looks
# for its size.
set(RAW2BMP_ICON_SIZES 16 24 32 48 64 128 256)
foreach(size IN LISTS RAW2BMP_ICON_SIZES)
    raw2bmp_install(raw2bmp ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                    FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/raw2bmp.png)
endforeach()
raw2bmp_install(raw2bmp ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
                FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/raw2bmp.svg)

# What the packages hold besides the programs, built by default: the compressed manual pages and
# changelog. The target also carries the list of programs, which the package tests read, and the
# folders that the rules above install into, which the install reads (above).
list(REMOVE_DUPLICATES RAW2BMP_INSTALL_FOLDERS)
add_custom_target(raw2bmp_package_files ALL DEPENDS ${RAW2BMP_COMPRESSED_DOCS})
set_target_properties(raw2bmp_package_files PROPERTIES
    RAW2BMP_PROGRAMS "${RAW2BMP_PROGRAMS}"
    RAW2BMP_INSTALL_FOLDERS "${RAW2BMP_INSTALL_FOLDERS}")

# `cpack -G DEB` in the build folder makes one package of each component:
# raw2bmp_<version>_<arch>.deb and raw2bmp-convert_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${RAW2BMP_PROGRAMS})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PACKAGE_NAME raw2bmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "raw2bmp developers")
set(CPACK_PACKAGE_CONTACT "raw2bmp developers <maintainers@raw2bmp.example.org>")
# Each package's description begins with its own summary line: the one summary that CPack would
# put before every package's description is left empty.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Depends is computed by dpkg-shlibdeps from the libraries each package's program links (Qt 6
# for the window; the C++ runtime for both), so it follows whatever the build machine's
# packages are called. No package depends on the other.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The converter's package names the source that both are made from, and whose changelog they
# hold.
set(CPACK_DEBIAN_RAW2BMP-CONVERT_PACKAGE_SOURCE raw2bmp)

# The packages' names and descriptions: a summary line, then lines at most 80 characters wide,
# as Debian wants them.
set(CPACK_DEBIAN_RAW2BMP_PACKAGE_NAME raw2bmp)
set(CPACK_DEBIAN_RAW2BMP_DESCRIPTION
    "${PROJECT_DESCRIPTION}\n"
    "raw2bmp opens a camera raw file of the ORF kind and paints its raw samples\n"
    "as a colour mosaic: every pixel shows only the red, green or blue channel\n"
    "its sensor site records, 8 bits, with no demosaicing, white balance or other\n"
    "processing. The picture is shown unscaled in a scrollable window and can be\n"
    "saved as an uncompressed 24-bit BMP.\n"
    "The package raw2bmp-convert writes the same BMP files from the command line.")
set(CPACK_DEBIAN_RAW2BMP-CONVERT_PACKAGE_NAME raw2bmp-convert)
set(CPACK_DEBIAN_RAW2BMP-CONVERT_DESCRIPTION
    "Converts ORF camera raw files to 24-bit BMPs of their raw sensor mosaic\n"
    "raw2bmp-convert paints the raw samples of camera raw files of the ORF kind as\n"
    "a colour mosaic, every pixel showing only the red, green or blue channel its\n"
    "sensor site records, 8 bits, with no demosaicing, white balance or other\n"
    "processing, and writes each as an uncompressed 24-bit BMP file: many files\n"
    "at a time, whole folder trees too, from the command line. It needs no\n"
    "graphical session and no GUI library, and suits servers and scripts.\n"
    "The BMP files are those that the window of the package raw2bmp saves.\n"
    "With --stats it prints, instead, the statistics of each colour channel of\n"
    "the mosaic (the two greens apart): mean, spread, median, clipped and black\n"
    "samples and a histogram, as text, CSV, JSON or JSON Lines.")
foreach(package IN ITEMS RAW2BMP RAW2BMP-CONVERT)
    string(JOIN "" CPACK_DEBIAN_${package}_DESCRIPTION ${CPACK_DEBIAN_${package}_DESCRIPTION})
endforeach()

include(CPack)
