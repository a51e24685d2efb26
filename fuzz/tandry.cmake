# Beacon driver: position frames, position lines and the remote's settings reply, each fed to the
# driver through a scripted port.
velmora_add_fuzzer(tandry_binary_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tandry_binary_fuzz.cpp
    LIBS velmora::tandry)
velmora_add_fuzzer(tandry_text_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tandry_text_fuzz.cpp
    LIBS velmora::tandry)
velmora_add_fuzzer(tandry_remote_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tandry_remote_fuzz.cpp
    LIBS velmora::tandry)
