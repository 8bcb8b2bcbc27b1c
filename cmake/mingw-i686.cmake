# Cross build for 32-bit Windows with the MinGW-w64 i686 toolchain (Debian: g++-mingw-w64-i686):
# the jqsfx.exe that users copy.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(JQ_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
