# uwbd against emulated trackers and a local broker: latency, CPU beside reading alone, memory.
if(TARGET uwbd)
    find_program(MOSQUITTO_BROKER mosquitto PATHS /usr/sbin /usr/local/sbin REQUIRED)
    add_executable(uwbd_bench ${CMAKE_CURRENT_LIST_DIR}/uwbd_bench.cpp)
    target_include_directories(uwbd_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(uwbd_bench PRIVATE velmora::portlink velmora::devsim
        PkgConfig::MOSQUITTO Threads::Threads)
    target_compile_definitions(uwbd_bench PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}")
    add_dependencies(uwbd_bench uwbd)
endif()

# uwbd's clean stops in a row: no last will in any of them.
if(TARGET uwbd)
    add_executable(uwbd_stop_bench ${CMAKE_CURRENT_LIST_DIR}/uwbd_stop_bench.cpp)
    target_include_directories(uwbd_stop_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(uwbd_stop_bench PRIVATE PkgConfig::MOSQUITTO Threads::Threads)
    target_compile_definitions(uwbd_stop_bench PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}")
    add_dependencies(uwbd_stop_bench uwbd)
endif()

# A bench that runs uwbd against emulated trackers and a local broker: bench/<name>.cpp, with
# the libraries and the compile definitions given beside uwbd's and the broker's paths.
find_package(CLI11 REQUIRED)
function(velmora_uwbd_bench name)
    cmake_parse_arguments(BENCH "" "" "LIBRARIES;DEFINITIONS;DEPENDS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE velmora::devsim CLI11::CLI11 Threads::Threads
        ${BENCH_LIBRARIES})
    target_compile_definitions(${name} PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}"
        ${BENCH_DEFINITIONS})
    add_dependencies(${name} uwbd ${BENCH_DEPENDS})
endfunction()

# uwbd's control socket: the CPU of watchers, an operation through uwbd beside one on the port.
if(TARGET uwbd AND TARGET uwbctl)
    velmora_uwbd_bench(control_bench
        LIBRARIES velmora::control
        DEFINITIONS UWBCTL_PATH="$<TARGET_FILE:uwbctl>"
        DEPENDS uwbctl)
endif()

# uwbd over TLS beside plain TCP: CPU and publish latency with the test certificates.
if(TARGET uwbd)
    velmora_uwbd_bench(uwbd_tls_bench
        LIBRARIES PkgConfig::MOSQUITTO
        DEFINITIONS MAKE_TEST_PKI_PATH="${PROJECT_SOURCE_DIR}/tests/uwbd/make_test_pki.sh")
endif()

# How soon uwbd publishes again after the broker was away.
if(TARGET uwbd)
    velmora_uwbd_bench(uwbd_outage_bench LIBRARIES PkgConfig::MOSQUITTO)
endif()
