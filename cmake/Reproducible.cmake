# The same commit gives the same package, byte for byte, whoever builds it, wherever and
# whenever (https://reproducible-builds.org/). What would differ between two builds is kept out:
#
# - Times: the only ones in the package are its archive's, which CPack takes from
#   SOURCE_DATE_EPOCH; cpack_source_date.cmake sets that from the last commit when it is not
#   given, as Debian's tools set it from their changelog. The compressed documents keep no time
#   (gzip -n) and Qt's resource compiler is asked for its format 1, which has no file times (the
#   later formats store each file's modification time, which a checkout sets to its own time).
# - Build paths: mapped to "." in what the compiler writes (debug information, __FILE__), so
#   that they reach neither a binary nor its build id, which a stripped binary keeps. moc names
#   the header it read by its path within an include folder (AUTOMOC_PATH_PREFIX), not by a
#   path relative to the build folder, which differs with where the build folder is.
# - The builder's umask: folders created by the install get fixed permissions, and the members
#   of the package's outer archive the mode 0644 (cpack_deb_modes.cmake).
#
# Included before the targets are made, so that the settings reach every one of them.

set(CMAKE_AUTORCC_OPTIONS --format-version 1)
set(CMAKE_AUTOMOC_PATH_PREFIX ON)

add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_package(Git QUIET)
# Read by the scripts that cpack runs.
set(CPACK_RAW2BMP_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_RAW2BMP_GIT "${GIT_EXECUTABLE}")
set(CPACK_RAW2BMP_AR "${CMAKE_AR}")
set(CPACK_RAW2BMP_CMAKE "${CMAKE_COMMAND}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_source_date.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack_deb_modes.cmake")
