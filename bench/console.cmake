# The desktop console reading a tracker stream: CPU of the console per second of streaming.
if(TARGET uwb_console_gui)
    add_executable(console_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/console_cpu_bench.cpp)
    target_include_directories(console_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(console_cpu_bench PRIVATE uwb_console_gui velmora::portlink
        velmora::devsim)
endif()
