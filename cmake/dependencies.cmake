# Third-party libraries: Debian's -dev packages on the host, the static
# cross builds of scripts/setup (and Debian's mingw zlib) for Windows.
if(WIN32)
  # Two builds of each library: the stub's, made for reading and decoding
  # only and for size, and the full one. Everything uses the stub's unless
  # the target sets ONESETUP_FULL_LIBRARIES (the Windows tool and the parts
  # of it that write archives or sign). The installer's layers compile
  # against the stub's headers, which declare a subset of the same version's
  # interface, so the tool links them with the full libraries unchanged.
  set(_deps "${ONESETUP_DEPS}/${ONESETUP_TRIPLET}")
  foreach(_lib openssl minizip libpng libjpeg libdeflate zstd zlib-stub md5-stub libpng-stub libjpeg-stub zstd-stub)
    if(NOT EXISTS "${_deps}/${_lib}/.done")
      message(FATAL_ERROR "${_deps}/${_lib} is missing: run scripts/setup first")
    endif()
  endforeach()
  set(_full "$<BOOL:$<TARGET_PROPERTY:ONESETUP_FULL_LIBRARIES>>")
  # _onesetup_static(NAME STUB_ARCHIVE STUB_INCLUDE FULL_ARCHIVE FULL_INCLUDE
  # [DEPENDENCIES...]): whether the stub's or the full build is used follows
  # the target that compiles or links against it.
  function(_onesetup_static name stub stub_include full full_include)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "$<IF:${_full},${full_include},${stub_include}>")
    target_link_libraries(${name} INTERFACE "$<IF:${_full},${full},${stub}>" ${ARGN})
  endfunction()
  _onesetup_static(dep_zlib "${_deps}/zlib-stub/lib/libz.a" "${_deps}/zlib-stub/include"
    "/usr/${ONESETUP_TRIPLET}/lib/libz.a" "/usr/${ONESETUP_TRIPLET}/include")
  _onesetup_static(dep_crypto "${_deps}/md5-stub/lib/libcrypto.a" "${_deps}/md5-stub/include"
    "${_deps}/openssl/lib/libcrypto.a" "${_deps}/openssl/include" "$<${_full}:ws2_32;crypt32;bcrypt>")
  _onesetup_static(dep_minizip "${_deps}/zlib-stub/lib/libminizip.a" "${_deps}/zlib-stub/include"
    "${_deps}/minizip/lib/libminizip.a" "${_deps}/minizip/include" dep_zlib)
  _onesetup_static(dep_png "${_deps}/libpng-stub/lib/libpng16.a" "${_deps}/libpng-stub/include"
    "${_deps}/libpng/lib/libpng16.a" "${_deps}/libpng/include" dep_zlib)
  _onesetup_static(dep_jpeg "${_deps}/libjpeg-stub/lib/libjpeg.a" "${_deps}/libjpeg-stub/include"
    "${_deps}/libjpeg/lib/libjpeg.a" "${_deps}/libjpeg/include")
  _onesetup_static(dep_zstd "${_deps}/zstd-stub/lib/libzstd.a" "${_deps}/zstd-stub/include"
    "${_deps}/zstd/lib/libzstd.a" "${_deps}/zstd/include")
  # Packing only, in the Windows tool: never part of a stub.
  add_library(dep_deflate STATIC IMPORTED GLOBAL)
  set_target_properties(dep_deflate PROPERTIES
    IMPORTED_LOCATION "${_deps}/libdeflate/lib/libdeflate.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/libdeflate/include")
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(dep_zstd INTERFACE)
  target_link_libraries(dep_zstd INTERFACE PkgConfig::ZSTD)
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
