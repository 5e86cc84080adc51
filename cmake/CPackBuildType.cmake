# A package of a sanitizer build would depend on libasan and run many times slower.
if(CPACK_MARVEX_BUILD_TYPE MATCHES "^(Asan|Debug)$")
  message(FATAL_ERROR "package a Release or RelWithDebInfo build, not ${CPACK_MARVEX_BUILD_TYPE}")
endif()
