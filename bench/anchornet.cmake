# RTLS driver against the emulator: callback latency, CPU per second of streaming, round trip.
add_executable(anchornet_stream_bench ${CMAKE_CURRENT_LIST_DIR}/anchornet_stream_bench.cpp)
target_link_libraries(anchornet_stream_bench PRIVATE velmora::anchornet velmora::portlink
    velmora::devsim)
