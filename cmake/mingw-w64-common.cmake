# The parts of the mingw-w64 toolchain files that do not depend on the processor.
set(CMAKE_C_COMPILER ${QUILMO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILMO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILMO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs that need only the system's DLLs: the compiler's runtime is linked in. Release
# builds leave the symbol tables out.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
