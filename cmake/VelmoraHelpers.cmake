include(CMakePackageConfigHelpers)

# Sanitizer flags for the whole tree, chosen with -DVELMORA_SANITIZE=address|thread.
function(velmora_apply_sanitizers)
    if(VELMORA_SANITIZE STREQUAL "address")
        set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    elseif(VELMORA_SANITIZE STREQUAL "thread")
        set(flags -fsanitize=thread -fno-omit-frame-pointer)
    elseif(VELMORA_SANITIZE STREQUAL "")
        return()
    else()
        message(FATAL_ERROR "VELMORA_SANITIZE must be 'address' or 'thread', not '${VELMORA_SANITIZE}'")
    endif()
    if(VELMORA_BUILD_FUZZ)
        # Coverage instrumentation for the libraries that the fuzz targets drive.
        list(APPEND flags -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${flags})
    add_link_options(${flags})
endfunction()

# A shared library of the project: versioned file and soname, hidden symbols, headers installed
# under include/<folder>/, the target exported as velmora::<name>, and a pkg-config file.
#   velmora_add_library(NAME <name> SOURCES ... HEADERS ... [PC_REQUIRES ...] [PC_DESCRIPTION ...])
function(velmora_add_library)
    cmake_parse_arguments(ARG "" "NAME;PC_DESCRIPTION" "SOURCES;HEADERS;PC_REQUIRES" ${ARGN})
    add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${ARG_HEADERS})
    add_library(velmora::${ARG_NAME} ALIAS ${ARG_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION}
        EXPORT_NAME ${ARG_NAME})
    target_include_directories(${ARG_NAME} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(TARGETS ${ARG_NAME} EXPORT velmoraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries
            NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libraries)
    install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_NAME}
        COMPONENT development)
    velmora_install_pkgconfig(${ARG_NAME} "${ARG_PC_DESCRIPTION}" "${ARG_PC_REQUIRES}")
endfunction()

# A header-only part of the project, exported as velmora::<name>.
function(velmora_add_header_library name)
    add_library(${name} INTERFACE)
    add_library(velmora::${name} ALIAS ${name})
    target_include_directories(${name} INTERFACE
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(TARGETS ${name} EXPORT velmoraTargets COMPONENT development)
    install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name} COMPONENT development)
endfunction()

# The pkg-config file of a library. It finds the prefix from its own place, so that a plain
# install can be moved; the Debian packages name /usr, as the system's own files do.
function(velmora_install_pkgconfig name description requires)
    string(REPLACE ";" ", " requires "${requires}")
    if(VELMORA_PACKAGING)
        set(prefix "${CMAKE_INSTALL_PREFIX}")
    else()
        file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
        string(REGEX REPLACE "/$" "" up "${up}")
        set(prefix "\${pcfiledir}/${up}")
    endif()
    set(pc "${CMAKE_CURRENT_BINARY_DIR}/velmora-${name}.pc")
    file(GENERATE OUTPUT ${pc} CONTENT
"prefix=${prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: velmora-${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Libs: -L\${libdir} -l${name}
Cflags: -I\${includedir}
")
    install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()

function(velmora_install_package)
    set(dest ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)
    install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${dest} COMPONENT development)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
        ${PROJECT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${dest})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
        ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake DESTINATION ${dest} COMPONENT development)
endfunction()

# The install component (and so the Debian package) of the rules in a folder that name none: the
# service has its own, every other program goes with the tools. The libraries name theirs.
macro(velmora_default_install_component folder)
    if("${folder}" STREQUAL "uwbd")
        set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME uwbd)
    else()
        set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
    endif()
endmacro()
