# Debian packages built by CPack's DEB generator from the install rules (VELMORA_PACKAGING=ON;
# scripts/build-packages.sh runs it all). One package per install component:
#   libraries    libvelmora1     the four shared libraries
#   development  libvelmora-dev  headers, CMake package, pkg-config files, the unversioned links
#   tools        velmora-tools   uwbctl, uwb_devsim, uwb_console and its private front-end library
#   uwbd         uwbd            the service, its systemd unit, udev rule and example configuration
# Dependencies on other Debian packages come from the binaries (dpkg-shlibdeps); those between our
# own packages come from the component graph and pin the same version.

set(VELMORA_PACKAGE_MAINTAINER "velmora developers <velmora@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(velmora_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(velmora_packages libraries development tools)
if(TARGET uwbd)
    list(APPEND velmora_packages uwbd)
endif()

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME libvelmora1)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelmora-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velmora-tools)
set(CPACK_DEBIAN_UWBD_PACKAGE_NAME uwbd)

# Every package gets its copyright file, its changelog and, for programs, their manual pages, the
# way Debian lays them out: gzip -9n, so that the same sources give the same bytes.
function(velmora_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${output}
        DEPENDS ${source} VERBATIM)
    set_property(GLOBAL APPEND PROPERTY velmora_packaging_files ${output})
endfunction()

set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man)
velmora_gzip(${velmora_packaging_dir}/debian/changelog ${changelog_gz})
foreach(component IN LISTS velmora_packages)
    string(TOUPPER ${component} upper)
    set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${velmora_packaging_dir}/debian/copyright ${changelog_gz}
        DESTINATION ${doc} COMPONENT ${component})
endforeach()

# Manual pages of the programs that this tree builds.
foreach(page uwbctl.1 uwb_devsim.1 uwb_console.1 uwbd.8)
    string(REGEX REPLACE "\\.[0-9]$" "" program ${page})
    string(REGEX REPLACE "^.*\\." "" section ${page})
    if(NOT TARGET ${program})
        continue()
    endif()
    set(page_gz ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz)
    velmora_gzip(${velmora_packaging_dir}/man/${page} ${page_gz})
    if(program STREQUAL "uwbd")
        set(component uwbd)
    else()
        set(component tools)
    endif()
    install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
        COMPONENT ${component})
endforeach()
get_property(packaging_files GLOBAL PROPERTY velmora_packaging_files)
add_custom_target(velmora_packaging_files ALL DEPENDS ${packaging_files})

# uwb_console loads its front end from the private folder.
if(TARGET uwb_console)
    file(RELATIVE_PATH private_from_bin /${CMAKE_INSTALL_BINDIR} /${VELMORA_INSTALL_PRIVATE_LIBDIR})
    set_target_properties(uwb_console PROPERTIES INSTALL_RPATH "$ORIGIN/${private_from_bin}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description says it all, its first line being the synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${velmora_packages})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# dpkg-shlibdeps must find our own libraries to read the programs; they are in the build tree.
# Which package provides them is said by the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(library logger portlink anchornet tandry uwb_console_gui)
    if(TARGET ${library})
        get_target_property(dir ${library} BINARY_DIR)
        list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
    endif()
endforeach()

set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libraries)
set(CPACK_COMPONENT_TOOLS_DEPENDS libraries)
set(CPACK_COMPONENT_UWBD_DEPENDS libraries)

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
# dpkg runs ldconfig through this trigger after the libraries change. CPack would also write a
# postinst and a postrm that call ldconfig, unless the package brings its own: naming them, though
# they do not exist (CPack says so in its log), keeps the package free of maintainer scripts.
set(velmora_libraries_control ${PROJECT_BINARY_DIR}/packaging/libraries)
file(WRITE ${velmora_libraries_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${velmora_libraries_control}/triggers
    ${velmora_libraries_control}/postinst ${velmora_libraries_control}/postrm)
set(CPACK_DEBIAN_LIBRARIES_DESCRIPTION "drivers for UWB positioning hardware on serial lines
The libraries of velmora: libportlink, the serial port with per-read time-outs;
libanchornet, the driver of the UWB real-time location system's anchors and
trackers; libtandry, the driver of the two-beacon system that locates a
hand-held remote; liblogger, the named logs they write through spdlog.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The headers include spdlog's.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libspdlog-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "drivers for UWB positioning hardware - development files
Headers, the CMake package (find_package(velmora) gives velmora::portlink,
velmora::anchornet, velmora::tandry and velmora::logger) and pkg-config files
(velmora-portlink, velmora-anchornet, velmora-tandry, velmora-logger) for
building programs with the velmora libraries.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tools for UWB positioning hardware on serial lines
uwbctl configures and reads the devices from the command line, uwb_console is
the desktop console, and uwb_devsim emulates all three devices on
pseudo-terminals, for trying everything without hardware.")

set(CPACK_DEBIAN_UWBD_PACKAGE_SECTION net)
# The maintainer scripts create the service's user and enable its unit.
set(CPACK_DEBIAN_UWBD_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_UWBD_DESCRIPTION "service that publishes UWB positions over MQTT
uwbd reads every configured UWB positioning device on its serial line,
reconnects to devices that are unplugged and plugged again, and publishes
their positions and states to an MQTT broker. It is enabled on installation
and starts once /etc/uwbd/uwbd.toml exists; an example is installed beside it.")
if(TARGET uwbd)
    # The example configuration where the administrator looks for it, and the unit's condition.
    install(FILES ${velmora_packaging_dir}/uwbd.toml
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/uwbd RENAME uwbd.toml.example COMPONENT uwbd)
    install(FILES ${velmora_packaging_dir}/debian/uwbd/wait-for-configuration.conf
        DESTINATION lib/systemd/system/uwbd.service.d COMPONENT uwbd)
endif()
set(velmora_uwbd_control ${PROJECT_BINARY_DIR}/packaging/uwbd)
file(MAKE_DIRECTORY ${velmora_uwbd_control})
# The example configuration is a configuration file: dpkg keeps the administrator's changes.
file(WRITE ${velmora_uwbd_control}/conffiles "/etc/uwbd/uwbd.toml.example\n")
set(CPACK_DEBIAN_UWBD_PACKAGE_CONTROL_EXTRA
    ${velmora_uwbd_control}/conffiles
    ${velmora_packaging_dir}/debian/uwbd/postinst
    ${velmora_packaging_dir}/debian/uwbd/prerm
    ${velmora_packaging_dir}/debian/uwbd/postrm)

include(CPack)
