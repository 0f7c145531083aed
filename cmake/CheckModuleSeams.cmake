# cmake -DMODULE_DIR=<QsDMFT folder> -P CheckModuleSeams.cmake
# The portable libraries live in the system's include folder, which every compile searches, so the
# include path cannot keep them to their seams; this check does. Each rule is a pattern of included
# names and the module files that may include them (comma-separated paths relative to MODULE_DIR). It fails on any
# other file of the module that includes a matching header, and on a rule whose files are gone.
cmake_minimum_required(VERSION 3.22)
set(rules
  "oneapi/tbb/|tbb/"                       "outpin/OutPinExecutor.cpp"
  "turbojpeg\\.h|jpeglib\\.h|jerror\\.h"   "processors/PrivacyImagePrep.cpp,processors/PrivacyJpegEncoder.cpp"
  "libyuv[./]"                             "processors/PrivacyImagePrep.cpp"
  "plat/"                                  "resources/version/version_block.cpp.in")

file(GLOB_RECURSE files RELATIVE ${MODULE_DIR} ${MODULE_DIR}/*.h ${MODULE_DIR}/*.cpp ${MODULE_DIR}/*.in)
set(failures 0)
list(LENGTH rules count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rules ${i} pattern)
  list(GET rules ${j} allowed_text)
  string(REPLACE "," ";" allowed "${allowed_text}")
  foreach(a IN LISTS allowed)
    if(NOT a IN_LIST files)
      message(SEND_ERROR "${a}, the seam for '${pattern}', is not in the module")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  foreach(f IN LISTS files)
    file(STRINGS ${MODULE_DIR}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${pattern})")
    if(lines AND NOT f IN_LIST allowed)
      string(REPLACE ";" " " lines "${lines}")
      message(SEND_ERROR "${f}: ${lines}: only ${allowed_text} may")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} include(s) outside the module's library seams")
endif()
message(STATUS "every library of the module is reached through its seam")
