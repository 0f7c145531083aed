# Helpers shared by the folders' CMake files.

# qs_sources(VAR DIR FILE... [ELSEWHERE FILE...]): appends the listed sources of one folder (DIR
# relative to the calling CMakeLists.txt, "." for its own) to VAR. Every .cpp of the folder is
# either listed or named under ELSEWHERE (built by another target): a source that is added but not
# listed stops the configure step, and a listed source that is gone stops the build, so no file
# drops out of the build unnoticed.
function(qs_sources var dir)
  cmake_parse_arguments(S "" "" "ELSEWHERE" ${ARGN})
  if(dir STREQUAL ".")
    set(base ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(base ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endif()
  set(listed)
  foreach(f IN LISTS S_UNPARSED_ARGUMENTS)
    list(APPEND listed ${base}/${f})
  endforeach()
  set(known ${listed})
  foreach(f IN LISTS S_ELSEWHERE)
    list(APPEND known ${base}/${f})
  endforeach()
  file(GLOB present CONFIGURE_DEPENDS ${base}/*.cpp ${base}/*.c)
  foreach(p IN LISTS present)
    if(NOT p IN_LIST known)
      message(FATAL_ERROR "${p} is in no source list: add it to its folder's list in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
  set(${var} ${${var}} ${listed} PARENT_SCOPE)
endfunction()

# qs_test(NAME SOURCES... LIBS ...): one GoogleTest program registered with CTest. A program named
# in QS_THREADS_PROGRAMS labels its tests `threads` (the ThreadSanitizer stage runs them).
function(qs_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Paths for the tests: compiled in (QS_TEST_DATA_DIR, QS_BUILD_DIR_PATH); the data folder also in
  # the environment (QS_TEST_DATA).
  target_compile_definitions(${name} PRIVATE QS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                             QS_BUILD_DIR_PATH="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT 300 ENVIRONMENT "QS_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(name IN_LIST QS_THREADS_PROGRAMS)
    list(APPEND props LABELS threads)
  endif()
  if(QS_TSAN)
    # The library suppressions, a stop at the first report, both stacks of a lock-order report;
    # options already in the environment come after these and win.
    list(APPEND props ENVIRONMENT_MODIFICATION
         "TSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:")
  endif()
  # NO_PRETTY_VALUES: a parameterised test is named by its case (or index), not by the bytes of
  # its parameter, so its name is the same in every build and run.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
  add_dependencies(${name} QsVersionFixture)
endfunction()
