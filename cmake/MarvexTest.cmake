# marvex_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#                 [WHOLE])
# One GoogleTest executable whose cases CTest finds (gtest_discover_tests, when ctest starts):
# each case is a CTest test of its own, so slow cases run side by side under ctest -j. A fixture
# that starts servers is therefore set up in each case's process. WHOLE registers the executable
# as one test: a program that is not a GoogleTest one (the fuzz replays), and the Windows build,
# whose cases would each have to be listed under Wine.
find_package(GTest REQUIRED)
include(GoogleTest)

set(MARVEX_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LC_ALL=C.UTF-8")

# marvex_test_tool(<targets...>): what only the tests run (the simulators, the test CA, the
# harness's web client and process runner) is compiled without the Asan build's sanitizers:
# they look for faults in the program, and these Beast-heavy files took a fifth of that build's
# compile time with them. The tests that link them keep the sanitizers in their own code.
function(marvex_test_tool)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Asan>:-fno-sanitize=all>)
  endforeach()
endfunction()

# Registers the cases of the GoogleTest executable <target>, each named <prefix><Suite.Case>.
# marvex_discover_tests(<target> [PREFIX <p>] [FILTER <gtest filter>] [LABELS <labels...>]
#                       [TIMEOUT <s>] [ENVIRONMENT <VAR=value...>])
function(marvex_discover_tests target)
  cmake_parse_arguments(D "" "PREFIX;FILTER;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 300)
  endif()
  set(filter)
  if(D_FILTER)
    set(filter TEST_FILTER ${D_FILTER})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${D_PREFIX}"
    ${filter}
    TEST_LIST ${target}_CASES
    # Named as GoogleTest names them, so a name is also its --gtest_filter.
    NO_PRETTY_TYPES NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    # Listing is quick, but a sanitizer build on a loaded machine starts slowly.
    DISCOVERY_TIMEOUT 120)
  # The list-valued properties go on in a script of their own that CTest reads after the found
  # cases: through gtest_discover_tests' PROPERTIES a list keeps only its first element.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
    "if(${target}_CASES)\n"
    "  set_tests_properties(\${${target}_CASES} PROPERTIES TIMEOUT ${D_TIMEOUT}\n"
    "    ENVIRONMENT [==[${D_ENVIRONMENT}]==] LABELS [==[${D_LABELS}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

function(marvex_add_test name)
  cmake_parse_arguments(T "WHOLE" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_WHOLE OR CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${MARVEX_TEST_ENV}" TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    marvex_discover_tests(${name} PREFIX "${name}." LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}
                          ENVIRONMENT ${MARVEX_TEST_ENV})
  endif()
endfunction()
