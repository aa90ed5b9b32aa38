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

# Product code (every library and program that ships or that the build runs) builds without
# warnings: with NORVO_WERROR on, a warning there fails the build. Tests, their helpers and
# peers, benchmarks and fuzzers are left out: their folder or one of their sources lies under a
# `tests` folder, `bench/` or `fuzz/`. Third-party headers come in through imported targets or
# the system folders and so are system headers, whose warnings the compiler does not show.
function(norvo_targets_under dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    norvo_targets_under(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(norvo_is_product_code target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(path ${dir} ${sources})
    if(path MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    if(relative MATCHES "^(bench|fuzz)(/|$)" OR relative MATCHES "(^|/)tests(/|$)")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(norvo_fail_on_product_warnings)
  norvo_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    norvo_is_product_code(${target} product)
    if(product)
      target_compile_options(${target} PRIVATE -Werror)
      list(APPEND products ${target})
    endif()
  endforeach()
  list(JOIN products " " shown)
  message(STATUS "Warnings fail the build of: ${shown}")
endfunction()
