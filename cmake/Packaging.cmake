# Install rules and the Debian package.
#
# Only what a desktop needs is installed: the programs with their manual pages, the converter's
# bash completion, the desktop entry, the icons, the AppStream metainfo, and the copyright file
# and changelog that Debian expects. The package is made from these same rules, so
# `cmake --install` and the package hold the same files. The static libraries, the tests, the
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

# The sizes of the hicolor icons (below).
set(RAW2BMP_ICON_SIZES 16 24 32 48 64 128 256)

# Every folder that the rules below install into. Before the first file is installed, the
# install notes which of them, and of the folders above them, do not exist yet
# (install_folders.txt beside install_manifest.txt), so that uninstall.cmake can remove
# them again with the files: `cmake -P <build folder>/uninstall.cmake`.
set(RAW2BMP_INSTALL_FOLDERS
    ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR}
    ${RAW2BMP_BASH_COMPLETION_DIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS RAW2BMP_ICON_SIZES)
    list(APPEND RAW2BMP_INSTALL_FOLDERS ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "
    set(RAW2BMP_BUILD_DIR \"${PROJECT_BINARY_DIR}\")
    set(RAW2BMP_INSTALL_FOLDERS \"${RAW2BMP_INSTALL_FOLDERS}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_folders.cmake\")")
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake
               @ONLY)

# The programs installed into bin. Each needs its manual page as data/man/<program>.1, a roff
# source that is installed compressed into section 1; adding a program means adding it here and
# adding its page.
set(RAW2BMP_PROGRAMS raw2bmp raw2bmp-convert)
install(TARGETS ${RAW2BMP_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(RAW2BMP_COMPRESSED_DOCS)
foreach(program IN LISTS RAW2BMP_PROGRAMS)
    set(page ${PROJECT_SOURCE_DIR}/data/man/${program}.1)
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "The program ${program} is installed but has no manual page ${page}.")
    endif()
    raw2bmp_gzip(${page} ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    list(APPEND RAW2BMP_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
endforeach()

# The copyright file in Debian's machine-readable format, which carries the licence text, and the
# changelog, whose source is kept in Debian's changelog format.
raw2bmp_gzip(${PROJECT_SOURCE_DIR}/data/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
list(APPEND RAW2BMP_COMPRESSED_DOCS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(raw2bmp_compressed_docs ALL DEPENDS ${RAW2BMP_COMPRESSED_DOCS})
# The package tests read the list of programs from here.
set_target_properties(raw2bmp_compressed_docs PROPERTIES RAW2BMP_PROGRAMS "${RAW2BMP_PROGRAMS}")

# The bash completion of raw2bmp-convert (RAW2BMP_BASH_COMPLETION_DIR, above).
install(FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/raw2bmp-convert
        DESTINATION ${RAW2BMP_BASH_COMPLETION_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/raw2bmp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# What software centres list: tied to the desktop entry by its launchable.
install(FILES ${PROJECT_SOURCE_DIR}/data/org.example.raw2bmp.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The PNGs are rendered from the scalable icon; each goes where the hicolor theme looks for
# its size.
foreach(size IN LISTS RAW2BMP_ICON_SIZES)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/raw2bmp.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/raw2bmp.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# `cpack -G DEB` in the build folder makes raw2bmp_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME raw2bmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "raw2bmp developers")
set(CPACK_PACKAGE_CONTACT "raw2bmp developers <maintainers@raw2bmp.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the lines of the long description at most 80 characters wide.
set(CPACK_PACKAGE_DESCRIPTION
    "raw2bmp opens a camera raw file of the ORF kind and paints its raw samples\n"
    "as a colour mosaic: every pixel shows only the red, green or blue channel\n"
    "its sensor site records, 8 bits, with no demosaicing, white balance or other\n"
    "processing. The picture is shown unscaled in a scrollable window and can be\n"
    "saved as an uncompressed 24-bit BMP. raw2bmp-convert writes the same BMP\n"
    "files from the command line, many files at a time and without a graphical\n"
    "session.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Depends is computed by dpkg-shlibdeps from the libraries the executable links (Qt 6, libc,
# libstdc++), so it follows whatever the build machine's Qt packages are called.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# cpack installs the install rules' one component (Unspecified, which every rule above is in) by
# its name: the list of installed files then goes to install_manifest_Unspecified.txt, and
# build/install_manifest.txt keeps listing what `cmake --install` put in place, which the README
# tells to remove an installation with.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

include(CPack)
