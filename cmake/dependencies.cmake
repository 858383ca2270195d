# Third-party libraries: Debian's -dev packages on the host, the static
# cross builds of scripts/setup (and Debian's mingw zlib) for Windows.
if(WIN32)
  # Two builds of each library: the stub's, made for reading and decoding
  # only and for size, and the full one. Everything links the stub's unless
  # the program being linked sets ONESETUP_FULL_LIBRARIES (the Windows tool).
  set(_deps "${ONESETUP_DEPS}/${ONESETUP_TRIPLET}")
  foreach(_lib openssl minizip libpng libjpeg zlib-stub md5-stub libpng-stub libjpeg-stub)
    if(NOT EXISTS "${_deps}/${_lib}/.done")
      message(FATAL_ERROR "${_deps}/${_lib} is missing: run scripts/setup first")
    endif()
  endforeach()
  set(_full "$<BOOL:$<TARGET_PROPERTY:ONESETUP_FULL_LIBRARIES>>")
  # _onesetup_static(NAME STUB_ARCHIVE FULL_ARCHIVE INCLUDE [DEPENDENCIES...]):
  # the sources compile against the stub build's headers, which declare a
  # subset of the same version's interface.
  function(_onesetup_static name stub full include)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${include}")
    target_link_libraries(${name} INTERFACE "$<IF:${_full},${full},${stub}>" ${ARGN})
  endfunction()
  _onesetup_static(dep_zlib "${_deps}/zlib-stub/lib/libz.a" "/usr/${ONESETUP_TRIPLET}/lib/libz.a"
    "${_deps}/zlib-stub/include")
  _onesetup_static(dep_crypto "${_deps}/md5-stub/lib/libcrypto.a" "${_deps}/openssl/lib/libcrypto.a"
    "${_deps}/md5-stub/include" "$<${_full}:ws2_32;crypt32;bcrypt>")
  _onesetup_static(dep_minizip "${_deps}/zlib-stub/lib/libminizip.a" "${_deps}/minizip/lib/libminizip.a"
    "${_deps}/zlib-stub/include" dep_zlib)
  _onesetup_static(dep_png "${_deps}/libpng-stub/lib/libpng16.a" "${_deps}/libpng/lib/libpng16.a"
    "${_deps}/libpng-stub/include" dep_zlib)
  _onesetup_static(dep_jpeg "${_deps}/libjpeg-stub/lib/libjpeg.a" "${_deps}/libjpeg/lib/libjpeg.a"
    "${_deps}/libjpeg-stub/include")
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  add_library(dep_crypto INTERFACE)
  target_link_libraries(dep_crypto INTERFACE OpenSSL::Crypto)
  add_library(dep_zlib INTERFACE)
  target_link_libraries(dep_zlib INTERFACE ZLIB::ZLIB)
  add_library(dep_minizip INTERFACE)
  target_link_libraries(dep_minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)
  add_library(dep_png INTERFACE)
  target_link_libraries(dep_png INTERFACE PNG::PNG)
  add_library(dep_jpeg INTERFACE)
  target_link_libraries(dep_jpeg INTERFACE JPEG::JPEG)
endif()
