# Install rules for what ships on the set: the agent program, and the two
# libraries with the headers of their public include directories. Stand-ins,
# tests and tools install nothing.
include(GNUInstallDirs)

if(TARGET atrunner)
  install(TARGETS atrunner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

foreach(lib dockshare picdec)
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION lib)
    get_target_property(dir ${lib} SOURCE_DIR)
    install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()
