# Fails when a test skips by its own words instead of the one cannot-run rule
# (tests/cannot_run.h), which fails under CI: a skip of its own would let a CI
# run without Wine or the Windows build pass with whole kinds of tests unrun.
# Run: cmake -DTESTS=<tests folder> -P check_skips.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources "${TESTS}/*.h" "${TESTS}/*.cpp")
set(violations "")
foreach(source ${sources})
  if(source STREQUAL "${TESTS}/cannot_run.h")
    continue()
  endif()
  file(STRINGS "${source}" lines REGEX "GTEST_SKIP")
  foreach(line ${lines})
    file(RELATIVE_PATH shown "${TESTS}" "${source}")
    string(STRIP "${line}" line)
    string(APPEND violations "\n  tests/${shown}: ${line}")
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "skips outside ONESETUP_CANNOT_RUN / ONESETUP_REQUIRE_WINE:${violations}")
endif()
