# Replay: an application's code tested on a recorded session, without a device.
add_executable(replay_rtls_config ${CMAKE_CURRENT_LIST_DIR}/replay_rtls_config.cpp)
target_link_libraries(replay_rtls_config PRIVATE velmora::anchornet velmora::portlink)
