# A layer's Windows and POSIX forms live in the windows/ and posix/ folders beside its header;
# each target names its own files for both, and this picks the list for the platform built.
# marvex_platform_sources(<target> COMMON <files...> POSIX <files...> WINDOWS <files...>)
function(marvex_platform_sources target)
  cmake_parse_arguments(P "" "" "COMMON;POSIX;WINDOWS" ${ARGN})
  if(WIN32)
    set(chosen ${P_COMMON} ${P_WINDOWS})
  else()
    set(chosen ${P_COMMON} ${P_POSIX})
  endif()
  target_sources(${target} PRIVATE ${chosen})
endfunction()
