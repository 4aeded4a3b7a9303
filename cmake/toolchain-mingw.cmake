# Cross-build for Windows with Debian's mingw-w64, for the processor that
# the including file sets (CMAKE_SYSTEM_PROCESSOR, KVD_MINGW_TRIPLET). The
# "-posix" compilers carry the C++ thread library (std::mutex,
# std::thread); libgcc, libstdc++ and winpthread are linked in, so kvd.exe
# needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KVD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVD_MINGW_TRIPLET}-windres)
set(KVD_MC_COMPILER ${KVD_MINGW_TRIPLET}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${KVD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through wine (scripts/wine_env.sh prepares the prefix).
find_program(KVD_WINE NAMES wine)
if(KVD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVD_WINE})
endif()
