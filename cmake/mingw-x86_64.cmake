# Cross build for x86-64 Windows with the MinGW-w64 x86-64 toolchain (Debian:
# g++-mingw-w64-x86-64): the same programs, for the end-to-end tests on hosts that cannot execute
# 32-bit x86 code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(JQ_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
