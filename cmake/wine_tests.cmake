# onesetup_add_wine_tests(TARGET SOURCE...): a host GoogleTest program that
# runs the Windows builds under Wine. Its tests share the fresh prefix and the
# Xvfb display of the wine_env fixture, one at a time.
include(GoogleTest)
find_package(GTest REQUIRED)

function(onesetup_add_wine_tests target)
  add_executable(${target} ${ARGN} ${CMAKE_SOURCE_DIR}/tests/wine/wine_session.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine)
  target_link_libraries(${target} PRIVATE onesetup_tool_support GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    ONESETUP_BIN_DIR="${ONESETUP_OUTPUT_DIR}"
    ONESETUP_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ONESETUP_WINE_WORK="${CMAKE_BINARY_DIR}/wine-work")
  if(TARGET windows-x64)
    add_dependencies(${target} windows-x64 windows-x86 onesetup)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 30
    PROPERTIES
      FIXTURES_REQUIRED wine_env
      ENVIRONMENT "ONESETUP_WINE_ENV=${CMAKE_BINARY_DIR}/wine-env"
      LABELS wine
      TIMEOUT 900
      RESOURCE_LOCK wine_display)
endfunction()
