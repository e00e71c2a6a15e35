# Read by cpack before it makes a package. The times in a package (of its
# files, and of the Windows exes' headers, which strip writes) are
# SOURCE_DATE_EPOCH; without it, the last commit's time, so that two builds
# of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_PIECESPLIT_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  else()
    message(STATUS "No SOURCE_DATE_EPOCH and no git history: the package carries the time of now")
  endif()
endif()
# A zip holds local times: the same zone for every packager.
set(ENV{TZ} UTC0)
