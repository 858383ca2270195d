# The Windows stubs and tools (x64 and x86) and the fuzz targets are separate
# CMake builds of this same tree with other compilers; the host build drives
# them so that one `cmake --build` makes everything.
include(ExternalProject)

if(ONESETUP_WINDOWS)
  foreach(_arch x64 x86)
    if(_arch STREQUAL "x64")
      set(_triplet x86_64-w64-mingw32)
    else()
      set(_triplet i686-w64-mingw32)
    endif()
    ExternalProject_Add(windows-${_arch}
      SOURCE_DIR "${CMAKE_SOURCE_DIR}"
      BINARY_DIR "${CMAKE_BINARY_DIR}/windows-${_arch}"
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-${_triplet}.cmake
        -DCMAKE_BUILD_TYPE=MinSizeRel
        -DONESETUP_DEPS=${ONESETUP_DEPS}
        -DONESETUP_OUTPUT_DIR=${ONESETUP_OUTPUT_DIR}/windows-${_arch}
        -DONESETUP_STUB_DIR=${ONESETUP_OUTPUT_DIR}
        -DONESETUP_ARCH=${_arch}
        -DONESETUP_MAKER_ADDRESS=${ONESETUP_MAKER_ADDRESS}
        -DONESETUP_COMMIT=${ONESETUP_COMMIT}
        -DONESETUP_STUB_FINISH=$<TARGET_FILE:onesetup_stub_finish>
      DEPENDS onesetup_stub_finish
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  endforeach()
  # The Windows tool finds its stubs beside itself: each tool folder holds
  # both, as a publisher unpacks it.
  set(_stubs "${ONESETUP_OUTPUT_DIR}/onesetup-stub-x86.exe" "${ONESETUP_OUTPUT_DIR}/onesetup-stub-x64.exe")
  add_custom_target(windows-tool-folders ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_stubs} "${ONESETUP_OUTPUT_DIR}/windows-x64/"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_stubs} "${ONESETUP_OUTPUT_DIR}/windows-x86/"
    VERBATIM)
  add_dependencies(windows-tool-folders windows-x64 windows-x86)
  # Each stub within the size it may weigh (docs/stub-size.md).
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME stub_size_limits
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/stub_size.py --check
        ${ONESETUP_OUTPUT_DIR}/onesetup-stub-x64.exe ${ONESETUP_OUTPUT_DIR}/onesetup-stub-x86.exe)
  endif()
endif()

find_program(ONESETUP_CLANGXX NAMES clang++-14 clang++)
if(ONESETUP_CLANGXX)
  ExternalProject_Add(fuzz
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/fuzz"
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${ONESETUP_CLANGXX}
      -DCMAKE_C_COMPILER=clang-14
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DONESETUP_FUZZ=ON
      -DONESETUP_OUTPUT_DIR=${ONESETUP_OUTPUT_DIR}/fuzz
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()
