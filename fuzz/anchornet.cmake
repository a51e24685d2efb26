# RTLS device driver: tracker lines and configuration reports through a fake port.
foreach(target tracker_line_fuzz config_report_fuzz)
    velmora_add_fuzzer(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
        LIBS velmora::anchornet)
endforeach()
