# Libraries the module's own code links (included at the end of QsDMFT/CMakeLists.txt).

# oneTBB: the task executor of each output pin (outpin/OutPinExecutor.*), one task arena per pin.
find_package(TBB REQUIRED CONFIG)
target_link_libraries(qsdmft_core PUBLIC TBB::tbb)
