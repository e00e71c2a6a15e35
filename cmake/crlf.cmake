# cmake -DIN=FILE -DOUT=FILE [-DVERSION=X.Y.Z] -P crlf.cmake: copies a text
# file with CR LF line ends. With VERSION, a first line "piecesplit ..."
# (a title, underlined by the second) names the version after "piecesplit",
# and @VERSION@ anywhere in it is the version.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(VERSION AND text MATCHES "^piecesplit ([^\n]*)\n(=+)\n")
  set(title "piecesplit ${VERSION} ${CMAKE_MATCH_1}")
  string(LENGTH "${title}" length)
  string(REPEAT "=" ${length} rule)
  string(REGEX REPLACE "^[^\n]*\n=+\n" "${title}\n${rule}\n" text "${text}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
if(DEFINED VERSION)
  string(REPLACE [[@VERSION@]] "${VERSION}" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
