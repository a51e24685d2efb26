# Where an install puts things.
#
# A plain install is relocatable: `cmake --install build --prefix P` gives P/bin, P/include and
# P/lib, and the programs find the libraries through $ORIGIN. The Debian packages
# (VELMORA_PACKAGING=ON) install under /usr with the libraries in the multiarch folder, where the
# dynamic linker looks anyway, so no program carries a search path but uwb_console, whose front-end
# library is private to it.
if(VELMORA_PACKAGING AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

if(VELMORA_PACKAGING)
    if(NOT CMAKE_LIBRARY_ARCHITECTURE)
        message(FATAL_ERROR "VELMORA_PACKAGING needs a compiler with a multiarch library folder")
    endif()
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
    set(CMAKE_INSTALL_RPATH "")
    # Libraries that only our programs load, out of the linker's search path.
    set(VELMORA_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/velmora)
else()
    set(CMAKE_INSTALL_LIBDIR lib)
    set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    set(VELMORA_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
