# What the MinGW-w64 cross builds share; mingw-i686.cmake and mingw-x86_64.cmake set
# CMAKE_SYSTEM_PROCESSOR and JQ_MINGW_PREFIX and include this file.
# Everything is linked statically so the programs run on a bare Windows; -Os and stripping keep
# the self-extractor stub small.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER ${JQ_MINGW_PREFIX}-gcc-win32 ${JQ_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${JQ_MINGW_PREFIX}-g++-win32 ${JQ_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER ${JQ_MINGW_PREFIX}-windres REQUIRED)
find_program(CMAKE_STRIP ${JQ_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${JQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No exceptions and no run-time type information (the code reports errors by ErrorCode; the
# runtime's throw helpers are replaced in the program); no locks around the first use of static
# locals (the exception support they pull in is larger than much of the program, and the worker
# thread starts after the user-interface thread has set everything up); std::string members
# instantiated in our own objects so unused ones are dropped (the library's assertion mode turns
# off its prebuilt string instantiation); the system C library's stdio where MinGW allows it.
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables -D_GLIBCXX_ASSERTIONS -D__USE_MINGW_ANSI_STDIO=0")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Release flags of the cross build" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections -s")
