# include()d by the build's scripts (cmake -P) and by cpack: sets
# ENV{SOURCE_DATE_EPOCH}, the release's time that the packages, the man
# pages and the changelog carry, where the caller has not set it: in a
# source archive made by git archive, the commit's time that git archive
# wrote into cmake/source_date; in a checkout, the last commit's, from git.
# Needs PIECESPLIT_SOURCE_DIR. Without either it stops and says so: a build
# dated today would not be the release's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(READ "${PIECESPLIT_SOURCE_DIR}/cmake/source_date" commit_time)
  string(STRIP "${commit_time}" commit_time)
  if(NOT commit_time MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C "${PIECESPLIT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
  endif()
  if(NOT commit_time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No release date: this source has no git history, and its "
                        "cmake/source_date was not filled in by git archive. Set "
                        "SOURCE_DATE_EPOCH (seconds since 1970) to the release's time.")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
endif()
