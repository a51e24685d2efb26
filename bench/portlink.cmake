add_executable(serial_wait_bench ${CMAKE_CURRENT_LIST_DIR}/serial_wait_bench.cpp)
target_include_directories(serial_wait_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(serial_wait_bench PRIVATE velmora::portlink Threads::Threads util)
# Line reading side by side in one run: Serial, its byte-at-a-time predecessor, Boost.Asio's
# read_until (only when Boost is installed), pyserial (a python3 child) and the floor.
add_executable(line_read_bench ${CMAKE_CURRENT_LIST_DIR}/line_read_bench.cpp)
target_include_directories(line_read_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(line_read_bench PRIVATE velmora::portlink velmora::devsim Threads::Threads)
find_package(Boost 1.74 QUIET)
if(Boost_FOUND)
    target_compile_definitions(line_read_bench PRIVATE VELMORA_BENCH_WITH_ASIO)
    target_link_libraries(line_read_bench PRIVATE Boost::headers)
else()
    message(STATUS "Boost not found: line_read_bench leaves out its Boost.Asio reader")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/line_read_pyserial.py
    ${CMAKE_CURRENT_BINARY_DIR}/line_read_pyserial.py COPYONLY)
