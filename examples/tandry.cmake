# Beacon system: read the remote's position from the master beacon.
add_executable(read_remote_position ${CMAKE_CURRENT_SOURCE_DIR}/read_remote_position.cpp)
target_link_libraries(read_remote_position PRIVATE velmora::tandry velmora::portlink)
