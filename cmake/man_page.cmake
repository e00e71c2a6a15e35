# cmake -DIN=PAGE -DOUT=PAGE -DVERSION=X.Y.Z -P man_page.cmake: the man page
# as installed, its footer naming the version. The source page's footer says
# "piecesplit" alone, so that it reads right from the source tree too.
file(READ "${IN}" page)
set(source_footer "^(\\.TH [A-Z]+ [1-8] \"[0-9-]+\" \"piecesplit)\"")
if(NOT page MATCHES "${source_footer}")
  message(FATAL_ERROR "${IN}: the first line is not .TH NAME SECTION \"DATE\" \"piecesplit\" ...")
endif()
string(REGEX REPLACE "${source_footer}" "\\1 ${VERSION}\"" page "${page}")
file(WRITE "${OUT}" "${page}")
