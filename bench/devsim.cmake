# The capture reader's peak memory on a large capture, and the CPU of uwb_devsim's idle devices.
add_executable(capture_replay_bench ${CMAKE_CURRENT_LIST_DIR}/capture_replay_bench.cpp)
target_include_directories(capture_replay_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(capture_replay_bench PRIVATE velmora::portlink Threads::Threads)
target_compile_definitions(capture_replay_bench PRIVATE
    UWB_DEVSIM_PATH="$<TARGET_FILE:uwb_devsim>")
add_dependencies(capture_replay_bench uwb_devsim)
