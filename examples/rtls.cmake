# RTLS device examples: read a device's configuration, stream a tracker's positions.
foreach(example read_rtls_config stream_tracker)
    add_executable(${example} ${CMAKE_CURRENT_LIST_DIR}/${example}.cpp)
    target_link_libraries(${example} PRIVATE velmora::anchornet velmora::portlink)
endforeach()
