# Cross-compiles static Linux exes for i686 with Debian's cross compiler;
# a static i686 exe runs directly on an x86-64 kernel (32-bit off_t and time_t
# unless asked for 64 bits).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# The caller's flags are for the native compiler (a distribution's
# CFLAGS, CXXFLAGS and LDFLAGS: -Wl,-z,relro means nothing to mingw's ld):
# a cross build takes none of them. CMAKE_CXX_FLAGS still reaches it.
unset(ENV{CFLAGS})
unset(ENV{CXXFLAGS})
unset(ENV{LDFLAGS})

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: no target libraries needed where it runs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
