# cmake -DIN=PAGE -DOUT=PAGE -DVERSION=X.Y.Z -DPIECESPLIT_SOURCE_DIR=DIR -P man_page.cmake:
# the man page as installed, its footer naming the version and its date the
# release's (cmake/release_date.cmake). The source page's footer says
# "piecesplit" alone, so that it reads right from the source tree too.
include("${PIECESPLIT_SOURCE_DIR}/cmake/release_date.cmake")
string(TIMESTAMP date "%Y-%m-%d" UTC)  # from SOURCE_DATE_EPOCH
file(READ "${IN}" page)
set(source_title "^(\\.TH [A-Z]+ [1-8]) \"[0-9-]+\" \"piecesplit\"")
if(NOT page MATCHES "${source_title}")
  message(FATAL_ERROR "${IN}: the first line is not .TH NAME SECTION \"DATE\" \"piecesplit\" ...")
endif()
string(REGEX REPLACE "${source_title}" "\\1 \"${date}\" \"piecesplit ${VERSION}\"" page "${page}")
file(WRITE "${OUT}" "${page}")
