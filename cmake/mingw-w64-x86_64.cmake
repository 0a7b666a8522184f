# Cross-compiles the Windows build with Debian's mingw-w64. The posix-threads
# flavour of the compiler is the one whose std::thread and std::mutex work.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TLVR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TLVR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TLVR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TLVR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TLVR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program runs alone: the C and C++ runtimes and winpthreads are
# linked in, so no mingw DLL has to travel with telvrin.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine.
find_program(TLVR_WINE NAMES wine wine64)
if(TLVR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TLVR_WINE})
endif()
