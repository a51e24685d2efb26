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

# uwbd's control socket: the CPU of watchers, an operation through uwbd beside one on the port.
if(TARGET uwbd AND TARGET uwbctl)
    add_executable(control_bench ${CMAKE_CURRENT_LIST_DIR}/control_bench.cpp)
    target_include_directories(control_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(control_bench PRIVATE velmora::devsim velmora::control Threads::Threads)
    target_compile_definitions(control_bench PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" UWBCTL_PATH="$<TARGET_FILE:uwbctl>"
        MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}")
    add_dependencies(control_bench uwbd uwbctl)
endif()

# uwbd over TLS beside plain TCP: CPU and publish latency with the test certificates.
if(TARGET uwbd)
    add_executable(uwbd_tls_bench ${CMAKE_CURRENT_LIST_DIR}/uwbd_tls_bench.cpp)
    target_include_directories(uwbd_tls_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(uwbd_tls_bench PRIVATE velmora::devsim PkgConfig::MOSQUITTO
        Threads::Threads)
    target_compile_definitions(uwbd_tls_bench PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}"
        MAKE_TEST_PKI_PATH="${PROJECT_SOURCE_DIR}/tests/uwbd/make_test_pki.sh")
    add_dependencies(uwbd_tls_bench uwbd)
endif()

# How soon uwbd publishes again after the broker was away.
if(TARGET uwbd)
    add_executable(uwbd_outage_bench ${CMAKE_CURRENT_LIST_DIR}/uwbd_outage_bench.cpp)
    target_include_directories(uwbd_outage_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(uwbd_outage_bench PRIVATE velmora::devsim PkgConfig::MOSQUITTO
        Threads::Threads)
    target_compile_definitions(uwbd_outage_bench PRIVATE
        UWBD_PATH="$<TARGET_FILE:uwbd>" MOSQUITTO_BROKER_PATH="${MOSQUITTO_BROKER}")
    add_dependencies(uwbd_outage_bench uwbd)
endif()
