# Install rules for what ships on the set: the agent program, and the two
# libraries with the headers of their public include directories (one flat
# include directory) and a pkg-config file each. Stand-ins, tests and tools
# install nothing.
include(GNUInstallDirs)

if(TARGET atrunner)
  install(TARGETS atrunner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: description, version and private requirements of each library.
set(PC_dockshare_DESCRIPTION "Shares the set's USB peripherals with remote hosts over TCP")
set(PC_dockshare_VERSION 1.0)
set(PC_dockshare_REQUIRES "Requires.private: libusb-1.0\n")
set(PC_picdec_DESCRIPTION "Drives the hardware GIF/PNG decoder block (the host provides the OS layer)")
set(PC_picdec_VERSION 1.6)  # its version record: LIBVER 01, BUILDNUM 06
set(PC_picdec_REQUIRES "")

foreach(lib dockshare picdec)
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION lib)
    get_target_property(dir ${lib} SOURCE_DIR)
    install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h")
    set(PC_NAME ${lib})
    set(PC_DESCRIPTION ${PC_${lib}_DESCRIPTION})
    set(PC_VERSION ${PC_${lib}_VERSION})
    set(PC_REQUIRES ${PC_${lib}_REQUIRES})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION lib/pkgconfig)
  endif()
endforeach()
