# Install rules and the Debian package.
#
# Only what a desktop needs is installed: the program, its desktop entry and its icons. The
# static library, the tests and the benchmarks stay in the build tree.

include(GNUInstallDirs)

install(TARGETS raw2bmp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/raw2bmp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The PNGs are rendered from the scalable icon; each goes where the hicolor theme looks for
# its size.
set(RAW2BMP_ICON_SIZES 16 24 32 48 64 128 256)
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
set(CPACK_PACKAGE_DESCRIPTION
    "raw2bmp opens a camera raw file of the ORF kind and paints its raw samples as a colour\n"
    "mosaic: every pixel shows only the red, green or blue channel its sensor site records,\n"
    "8 bits, with no demosaicing, white balance or other processing. The picture is shown\n"
    "unscaled in a scrollable window and can be saved as an uncompressed 24-bit BMP.")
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

include(CPack)
