include(GoogleTest)

# norvo_add_test(<name> SOURCES ... LIBS ... [ENV ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest program; every test case is registered with CTest separately. A program that
# starts stand-ins, peers, nginx, an X server, a keyring or other real processes carries the label
# `integration`; every other one gets `unit` (`ctest -L unit` is the quick run).
function(norvo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} norvo_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    # Run (and list) the program through `cmake -E env` so that every NAME=value entry reaches it.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${T_ENV}")
  endif()
  if(NOT "integration" IN_LIST T_LABELS)
    list(PREPEND T_LABELS unit)
  endif()
  # Test discovery takes one value per property, so several labels become one, joined by "-"
  # ("integration-no-sanitize"); ctest's -L and -LE match labels as regular expressions, so
  # `-L integration` and `-LE no-sanitize` still find it.
  list(JOIN T_LABELS "-" label)
  list(APPEND props LABELS ${label})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props})
endfunction()
