# Beacon driver against the paced master beacon emulator: report latency, throughput and CPU.
add_executable(tandry_bench ${CMAKE_CURRENT_SOURCE_DIR}/tandry_bench.cpp)
target_link_libraries(tandry_bench PRIVATE velmora::tandry velmora::portlink velmora::devsim)
