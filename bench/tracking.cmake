# The tracking library against the emulator's walking tag with ground truth: accuracy, jumps,
# recovery, zone events and cost per frame; a plot of one run with gnuplot when it is installed.
add_executable(tracking_bench ${CMAKE_CURRENT_LIST_DIR}/tracking_bench.cpp)
target_link_libraries(tracking_bench PRIVATE tracking velmora::devsim)
