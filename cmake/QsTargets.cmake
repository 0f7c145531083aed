# Helpers shared by the folders' CMake files.

# qs_glob(VAR DIR...): every .cpp in the given folders (not recursive).
function(qs_glob var)
  set(files)
  foreach(d IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.c")
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# qs_test(NAME SOURCES... LIBS ...): one GoogleTest program registered with CTest.
function(qs_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Paths for the tests: compiled in (QS_TEST_DATA_DIR, QS_BUILD_DIR_PATH); the data folder also in
  # the environment (QS_TEST_DATA).
  target_compile_definitions(${name} PRIVATE QS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                             QS_BUILD_DIR_PATH="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "QS_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(TARGET QsVersionFixture)
    add_dependencies(${name} QsVersionFixture)
  endif()
endfunction()
