add_executable(serial_wait_bench ${CMAKE_CURRENT_LIST_DIR}/serial_wait_bench.cpp)
target_include_directories(serial_wait_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(serial_wait_bench PRIVATE velmora::portlink Threads::Threads util)
