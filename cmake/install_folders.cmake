# Run by an install of both packages (`cmake --install` without a component) before it installs
# the first file: notes which of the folders that it installs into (RAW2BMP_INSTALL_FOLDERS,
# relative to the prefix), and of the folders above them, do not exist yet, and so are made by
# this install, for uninstall.cmake to remove them again. The note is a file of absolute paths,
# one a line, install_folders.txt beside CMake's list of the installed files in
# RAW2BMP_BUILD_DIR. As in CMake's list, the paths are those under the prefix, without DESTDIR,
# which an install into a staging folder puts before them. The install of one component, as
# cpack makes for each package, does not run it: it lists its files in a list of its own
# (install_manifest_<component>.txt), which uninstall.cmake does not read.

set(raw2bmp_record "${RAW2BMP_BUILD_DIR}/install_folders.txt")

# Folders that an earlier install made and that are still there stay noted: that install is
# still in place, and this one only adds to it.
set(raw2bmp_made)
if(EXISTS "${raw2bmp_record}")
    file(STRINGS "${raw2bmp_record}" raw2bmp_earlier)
    foreach(raw2bmp_folder IN LISTS raw2bmp_earlier)
        if(IS_DIRECTORY "$ENV{DESTDIR}${raw2bmp_folder}")
            list(APPEND raw2bmp_made "${raw2bmp_folder}")
        endif()
    endforeach()
endif()

foreach(raw2bmp_relative IN LISTS RAW2BMP_INSTALL_FOLDERS)
    cmake_path(SET raw2bmp_folder NORMALIZE "${CMAKE_INSTALL_PREFIX}/${raw2bmp_relative}")
    string(REGEX REPLACE "(.)/+$" "\\1" raw2bmp_folder "${raw2bmp_folder}")
    # DESTDIR, when set, goes before the prefix.
    while(NOT EXISTS "$ENV{DESTDIR}${raw2bmp_folder}")
        list(APPEND raw2bmp_made "${raw2bmp_folder}")
        cmake_path(GET raw2bmp_folder PARENT_PATH raw2bmp_parent)
        if(raw2bmp_parent STREQUAL raw2bmp_folder OR raw2bmp_parent STREQUAL "")
            break()
        endif()
        set(raw2bmp_folder "${raw2bmp_parent}")
    endwhile()
endforeach()

list(REMOVE_DUPLICATES raw2bmp_made)
list(JOIN raw2bmp_made "\n" raw2bmp_text)
file(WRITE "${raw2bmp_record}" "${raw2bmp_text}")
