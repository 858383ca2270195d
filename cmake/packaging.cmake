# The install layout and the Debian package.
#
#   PREFIX/bin/onesetup                      the Linux tool
#   PREFIX/share/onesetup/onesetup-stub-*.exe  the stubs (Windows programs,
#                                            the same for every host
#                                            architecture, hence share/)
#   PREFIX/share/doc/onesetup/               the docs and example settings
#
# The tool finds the stubs relative to itself (tools/stub_location.h), so
# any PREFIX works. `cpack -G DEB` in a release build makes the package.
include(GNUInstallDirs)
set(ONESETUP_MAINTAINER "onesetup developers <maintainers@onesetup.example>" CACHE STRING
  "The Debian package's Maintainer field")
# Both stand in until the project names its own: a package for others
# takes -DONESETUP_MAINTAINER="Name <address>" -DONESETUP_MAKER_ADDRESS=https://...
if(ONESETUP_MAINTAINER MATCHES "\\.example>$" OR ONESETUP_MAKER_ADDRESS MATCHES "\\.example/?$")
  message(STATUS "The Debian package's Maintainer (ONESETUP_MAINTAINER) or Homepage (ONESETUP_MAKER_ADDRESS) "
                 "is still a placeholder; set both before publishing a package")
endif()

install(TARGETS onesetup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(ONESETUP_WINDOWS)
  install(FILES "${ONESETUP_OUTPUT_DIR}/onesetup-stub-x86.exe" "${ONESETUP_OUTPUT_DIR}/onesetup-stub-x64.exe"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/onesetup)
endif()

# The settings `onesetup init` writes, as a file to read.
set(_example_dir "${CMAKE_BINARY_DIR}/packaging/example")
add_custom_command(OUTPUT "${_example_dir}/onesetup.toml"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_example_dir}"
  COMMAND onesetup init "${_example_dir}"
  DEPENDS onesetup
  COMMENT "" VERBATIM)
add_custom_target(onesetup_example_settings ALL DEPENDS "${_example_dir}/onesetup.toml")

# Debian wants a changelog in every package's doc folder and manual pages
# compressed; without a time stamp in the gzip header, so that neither
# changes the package's bytes.
set(_changelog "${CMAKE_BINARY_DIR}/packaging/changelog")
set(_manpage "${CMAKE_BINARY_DIR}/packaging/onesetup.1")
configure_file(packaging/debian/changelog.in "${_changelog}" @ONLY)
configure_file(packaging/debian/onesetup.1 "${_manpage}" COPYONLY)
foreach(_file "${_changelog}" "${_manpage}")
  add_custom_command(OUTPUT "${_file}.gz"
    COMMAND gzip -n -9 -c "${_file}" > "${_file}.gz"
    DEPENDS "${_file}"
    COMMENT "")
endforeach()
add_custom_target(onesetup_compressed_docs ALL DEPENDS "${_changelog}.gz" "${_manpage}.gz")

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB _docs docs/*.md)
install(FILES ${_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES "${_example_dir}/onesetup.toml" DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME onesetup.toml.example)
install(FILES examples/hello/onesetup.toml examples/hello/agreement.txt examples/hello/hello.ico examples/hello/cover.bmp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hello)
# With its application folder, as scripts/main-job stages it, so that the
# installed example packs where it lies:
#   onesetup pack /usr/share/doc/onesetup/examples/hello/onesetup.toml -o Hello-setup.exe
if(ONESETUP_WINDOWS)
  set(_hello_readme "${CMAKE_BINARY_DIR}/packaging/HelloApp/readme.txt")
  add_custom_command(OUTPUT "${_hello_readme}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging/HelloApp"
    COMMAND sh -c "printf '你好程序\\r\\n由 onesetup 安装。\\r\\n' | iconv -f utf-8 -t gbk > '${_hello_readme}'"
    COMMENT "" VERBATIM)
  add_custom_target(onesetup_example_readme ALL DEPENDS "${_hello_readme}")
  install(FILES "${ONESETUP_OUTPUT_DIR}/windows-x86/hello.exe" "${_hello_readme}"
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/hello/HelloApp)
endif()
install(FILES packaging/debian/copyright "${_changelog}.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${_manpage}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME onesetup)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ONESETUP_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # onesetup_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ONESETUP_MAKER_ADDRESS}")
# The shared libraries the tool links, as dpkg-shlibdeps reads them from
# the binary: Debian ships every one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pack's [sign] settings run osslsigncode.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS osslsigncode)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds self-extracting installers for Windows")
file(READ packaging/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)  # CPack puts the summary first
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
include(CPack)

# The Windows download (packaging/windows/make-download): the zip of the
# Windows tools and their installer, in build/packages.
if(ONESETUP_WINDOWS)
  set(ONESETUP_DOWNLOAD_SIGN "" CACHE FILEPATH
    "A TOML file with a [sign] table (absolute paths) that signs the Windows download's installer")
  add_custom_target(windows-download
    COMMAND "${CMAKE_SOURCE_DIR}/packaging/windows/make-download" "${ONESETUP_OUTPUT_DIR}"
            "${CMAKE_BINARY_DIR}/packages" ${ONESETUP_DOWNLOAD_SIGN}
    VERBATIM)
  add_dependencies(windows-download onesetup windows-tool-folders)
endif()
