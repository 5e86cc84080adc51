# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). MARVEX_WIN_TOOLCHAIN is the folder that
# scripts/windows-toolchain.sh fills with static Qt, OpenSSL, ICU and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MARVEX_WIN_TOOLCHAIN AND DEFINED ENV{MARVEX_WIN_TOOLCHAIN})
  set(MARVEX_WIN_TOOLCHAIN $ENV{MARVEX_WIN_TOOLCHAIN})
endif()
# try_compile projects see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARVEX_WIN_TOOLCHAIN)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${MARVEX_WIN_TOOLCHAIN})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's own runtime linked in as well.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# ICU is linked statically, so its headers must not declare dllimport.
set(CMAKE_C_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")
set(CMAKE_CXX_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")

# pkg-config sees the toolchain's .pc files only (libpsl), never the build machine's.
if(MARVEX_WIN_TOOLCHAIN)
  set(ENV{PKG_CONFIG_LIBDIR} ${MARVEX_WIN_TOOLCHAIN}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# ICU's static libraries carry an "s" in their names, which CMake's FindICU does not try.
if(MARVEX_WIN_TOOLCHAIN)
  set(ICU_ROOT ${MARVEX_WIN_TOOLCHAIN})
  set(ICU_UC_LIBRARY_RELEASE ${MARVEX_WIN_TOOLCHAIN}/lib/libsicuuc.a CACHE FILEPATH "")
  set(ICU_I18N_LIBRARY_RELEASE ${MARVEX_WIN_TOOLCHAIN}/lib/libsicuin.a CACHE FILEPATH "")
  set(ICU_DATA_LIBRARY_RELEASE ${MARVEX_WIN_TOOLCHAIN}/lib/libsicudt.a CACHE FILEPATH "")
endif()
