# The module's version block, made from one place: QSDMFT_VERSION below (major.minor.build.revision,
# each at most 65535). It becomes
#   - the generated header QsDMFTVersion.h (on qsdmft_core's public include path), and
#   - the object library qsdmft_version holding the block in the ELF section ".qsversion", linked
#     into qsdmft_core (so a module that links qsdmft_core whole carries it) and into the test
#     fixture library fixtures/libQsVersionFixture.so, whose version tests read back.
if(NOT DEFINED QSDMFT_VERSION)
  set(QSDMFT_VERSION 1.0.0.1)
endif()

string(REPLACE "." ";" _qs_version_parts "${QSDMFT_VERSION}")
list(LENGTH _qs_version_parts _qs_version_count)
if(NOT _qs_version_count EQUAL 4)
  message(FATAL_ERROR "QSDMFT_VERSION must be major.minor.build.revision, not '${QSDMFT_VERSION}'")
endif()
foreach(_qs_part IN LISTS _qs_version_parts)
  if(NOT _qs_part MATCHES "^[0-9]+$" OR _qs_part GREATER 65535)
    message(FATAL_ERROR "QSDMFT_VERSION part '${_qs_part}' is not a number from 0 to 65535")
  endif()
endforeach()
list(GET _qs_version_parts 0 QSDMFT_VERSION_MAJOR)
list(GET _qs_version_parts 1 QSDMFT_VERSION_MINOR)
list(GET _qs_version_parts 2 QSDMFT_VERSION_BUILD)
list(GET _qs_version_parts 3 QSDMFT_VERSION_REVISION)

set(_qs_version_src ${PROJECT_SOURCE_DIR}/QsDMFT/resources/version)
set(_qs_version_gen ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${_qs_version_src}/QsDMFTVersion.h.in ${_qs_version_gen}/QsDMFTVersion.h @ONLY)
configure_file(${_qs_version_src}/version_block.cpp.in ${_qs_version_gen}/version_block.cpp @ONLY)

# The block stands for what a resource compiler makes of a version script: it is built apart from
# the module's code, with the platform's host-side description of the section layout
# (plat/version_resource.h), and only its object is linked into the module.
add_library(qsdmft_version OBJECT ${_qs_version_gen}/version_block.cpp)
target_include_directories(qsdmft_version PUBLIC ${_qs_version_gen})
target_link_libraries(qsdmft_version PRIVATE qsplatform)

target_sources(qsdmft_core PRIVATE $<TARGET_OBJECTS:qsdmft_version>)
target_include_directories(qsdmft_core PUBLIC ${_qs_version_gen})

add_library(QsVersionFixture SHARED $<TARGET_OBJECTS:qsdmft_version>)
set_target_properties(QsVersionFixture PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fixtures)
