# RTLS device driver: tracker lines and configuration reports through a fake port.
foreach(target tracker_line_fuzz config_report_fuzz)
    velmora_add_fuzzer(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        LIBS velmora::anchornet)
endforeach()
# The line parsers themselves, which the library keeps to itself, for the cross-check of the two.
target_sources(tracker_line_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/anchornet/detail/TrackerLine.cpp
    ${PROJECT_SOURCE_DIR}/anchornet/detail/ConfigReport.cpp)
