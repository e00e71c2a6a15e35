# cmake -DIN=FILE -DOUT=FILE [-DVERSION=X.Y.Z] -P crlf.cmake: copies a text file
# with CR LF line ends, @VERSION@ in it as the version.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(DEFINED VERSION)
  string(REPLACE [[@VERSION@]] "${VERSION}" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
