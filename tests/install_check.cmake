# The installed qscam runs from anywhere: installs the build into PREFIX, then runs the installed
# qscam from another working folder (its list, its version and a short session on the module and
# profiles it finds beside itself). cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
set(ENV{QSDMFT_STATE_DIR} "${PREFIX}/state")
file(MAKE_DIRECTORY "${PREFIX}/elsewhere")

function(run_qscam expect)
  execute_process(COMMAND "${PREFIX}/bin/qscam" ${ARGN} WORKING_DIRECTORY "${PREFIX}/elsewhere"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expect}")
    message(FATAL_ERROR "qscam ${ARGN}: exit ${rc}\n${out}${err}")
  endif()
endfunction()

run_qscam("module ${PREFIX}/[^)]*/qsdmft/libQsDMFTNB.so" --version)
run_qscam("ir_l8: Infrared camera.*customer class 0 \\(options 0x1\\), no BIOS group on win11-26100" list -c ir_l8)
run_qscam("customer class 6 \\(options 0x0\\), no BIOS group on pelkar-k2ab-26100" list -c rgb_privacy --machine
          pelkar-k2ab-26100)
run_qscam("frames in 4, out 4.*result: ok" -c ir_l8 -n 4)
file(REMOVE_RECURSE "${PREFIX}")
