# The version comes from one place, project(VERSION) in CMakeLists.txt; the
# commit from git at build time (cmake/write_version.cmake). Targets that
# show either depend on onesetup_version_header and find the header in
# ONESETUP_VERSION_INCLUDE.
set(ONESETUP_COMMIT "" CACHE STRING "The commit to name when the source tree is not a git checkout (a release tarball)")
set(ONESETUP_VERSION_INCLUDE "${CMAKE_BINARY_DIR}/generated")
set(ONESETUP_VERSION_HEADER "${ONESETUP_VERSION_INCLUDE}/onesetup_version.h")
add_custom_target(onesetup_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DCOMMIT_FALLBACK=${ONESETUP_COMMIT} -DOUT=${ONESETUP_VERSION_HEADER}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_version.cmake
  BYPRODUCTS ${ONESETUP_VERSION_HEADER}
  COMMENT "" VERBATIM)
