# The privacy pictures of the module's catalogue (processors/PrivacyImages.h). The host tool
# privacygen draws every picture listed in QsDMFT/resources/privacy/PrivacyCatalogue.h, encodes it
# with the libjpeg API, checks the file it wrote, and generates the C++ source with the bytes and
# the table g_privacyImages, which is compiled into qsdmft_core. Nothing generated is kept in git:
# it all lives under ${PROJECT_BINARY_DIR}/generated/privacy (the JPEG files there are for looking
# at). The step reruns whenever the generator or the catalogue's keys change.
find_package(libjpeg-turbo 2.1 CONFIG REQUIRED)

add_executable(privacygen
  ${PROJECT_SOURCE_DIR}/tools/privacygen/main.cpp
  ${PROJECT_SOURCE_DIR}/tools/privacygen/Art.cpp
  ${PROJECT_SOURCE_DIR}/tools/privacygen/Jpeg.cpp)
target_include_directories(privacygen PRIVATE ${PROJECT_SOURCE_DIR}/QsDMFT)
target_link_libraries(privacygen PRIVATE libjpeg-turbo::jpeg Threads::Threads)
# It runs in every build, Debug included: keep it optimised.
target_compile_options(privacygen PRIVATE -O2)
set_target_properties(privacygen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

set(_qs_privacy_gen ${PROJECT_BINARY_DIR}/generated/privacy)
add_custom_command(
  OUTPUT ${_qs_privacy_gen}/PrivacyImageData.cpp
  COMMAND privacygen ${_qs_privacy_gen}/jpeg ${_qs_privacy_gen}/PrivacyImageData.cpp
  DEPENDS privacygen
  COMMENT "Drawing and checking the privacy pictures"
  VERBATIM)
target_sources(qsdmft_core PRIVATE ${_qs_privacy_gen}/PrivacyImageData.cpp)
# Several megabytes of constant bytes: no debug information for them.
set_source_files_properties(${_qs_privacy_gen}/PrivacyImageData.cpp PROPERTIES COMPILE_OPTIONS "-g0")

# Decoding of the pictures (the catalogue's tests, and the module's privacy image preparation).
target_link_libraries(qsdmft_core PUBLIC libjpeg-turbo::turbojpeg)

# video processors
# Scaling, cropping and format conversion (libyuv ships no pkg-config file), and JPEG encoding
# with a restart interval through the libjpeg API.
find_library(QS_LIBYUV_LIBRARY NAMES yuv REQUIRED)
find_path(QS_LIBYUV_INCLUDE_DIR NAMES libyuv.h REQUIRED)
target_include_directories(qsdmft_core PUBLIC ${QS_LIBYUV_INCLUDE_DIR})
target_link_libraries(qsdmft_core PUBLIC ${QS_LIBYUV_LIBRARY} libjpeg-turbo::jpeg)
