# Writes the version header: the project's version and the commit it was
# built from. Run at every build, not only at configure time, so that a
# commit made since never leaves the old one in `--version`; the header is
# rewritten only when its text changes, so nothing recompiles otherwise.
#
# cmake -DSOURCE_DIR=... -DVERSION=x.y.z -DCOMMIT_FALLBACK=... -DOUT=... -P write_version.cmake
#
# The commit is the checkout's own (a source tree inside some other
# repository takes COMMIT_FALLBACK, as does one without git), with -dirty
# when tracked files differ from it. Nothing here depends on the time or
# the machine, so one commit always gives one header.
cmake_minimum_required(VERSION 3.25)

set(commit "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE top_rc ERROR_QUIET)
  if(top_rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_rc EQUAL 0 AND top STREQUAL source)
    # --exclude=* keeps tags out: the version number comes from the
    # project, the commit from git.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12 --exclude=*
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(commit "")
    endif()
  endif()
endif()
if(commit STREQUAL "")
  set(commit "${COMMIT_FALLBACK}")
endif()
if(commit STREQUAL "")
  set(commit "unknown")
endif()

# The four numbers of a Windows version resource: x.y.z becomes x,y,z,0.
string(REPLACE "." ";" numbers "${VERSION}")
list(LENGTH numbers count)
while(count LESS 4)
  list(APPEND numbers 0)
  math(EXPR count "${count} + 1")
endwhile()
list(SUBLIST numbers 0 4 numbers)
string(REPLACE ";" "," numbers "${numbers}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT [[
// Written by cmake/write_version.cmake; not in the repository.
#define ONESETUP_VERSION "@VERSION@"
#define ONESETUP_VERSION_NUMBERS @numbers@
#define ONESETUP_COMMIT "@commit@"
#define ONESETUP_VERSION_AND_COMMIT "@VERSION@ (@commit@)"
]] @ONLY)
