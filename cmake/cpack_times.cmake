# Read by cpack before it makes a package. The times in a package (of its
# files, and of the Windows exes' headers, which strip writes) are the
# release's (cmake/release_date.cmake), so that two builds of one commit
# give the same bytes.
set(PIECESPLIT_SOURCE_DIR "${CPACK_PIECESPLIT_SOURCE_DIR}")
include("${CPACK_PIECESPLIT_SOURCE_DIR}/cmake/release_date.cmake")
# A zip holds local times: the same zone for every packager.
set(ENV{TZ} UTC0)
