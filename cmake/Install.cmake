# cmake --install: the daemons and tools, libplcmgr.so with plcmgr.h, pkg-config and CMake
# package files for a host process, the service files and the man pages. Components:
#   daemons   wlsyn_server, wlsyn_client and their service files (a device package)
#   plcmgr    libplcmgr.so (a device package); plcmgr-dev: plcmgr.h, plcmgr.pc, the CMake package
#   tools     dmctl, plcctl, household
#   platform  the PC stand-ins: libcms_local.so, libplcmgr_drv.so (installed by their folders)
#   man       the man pages
include(CMakePackageConfigHelpers)

foreach(t wlsyn_server wlsyn_client)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT daemons)
  endif()
endforeach()
foreach(t dmctl plcctl household)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tools)
  endif()
endforeach()

if(TARGET plcmgr)
  set_target_properties(plcmgr PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/plcmgr/plcmgr.h)
  install(TARGETS plcmgr EXPORT plcmgrTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plcmgr
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT plcmgr-dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The build-tree include folder holds internal headers too: installed, only the public one.
  set_property(TARGET plcmgr PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/plcmgr>)

  set(PLCMGR_VERSION 1.0.0)
  # The .pc file finds the prefix from its own place, so that the tree can be moved.
  file(RELATIVE_PATH PLCMGR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/dist/plcmgr.pc.in ${CMAKE_BINARY_DIR}/dist/plcmgr.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/plcmgr.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT plcmgr-dev)

  install(EXPORT plcmgrTargets NAMESPACE plcmgr::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plcmgr COMPONENT plcmgr-dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/dist/plcmgrConfig.cmake.in
    ${CMAKE_BINARY_DIR}/dist/plcmgrConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plcmgr)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/dist/plcmgrConfigVersion.cmake
    VERSION ${PLCMGR_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/dist/plcmgrConfig.cmake
    ${CMAKE_BINARY_DIR}/dist/plcmgrConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/plcmgr COMPONENT plcmgr-dev)
endif()

# Service files name the installed programs by their installed path.
set(WLSYN_SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})
foreach(d wlsyn_server wlsyn_client)
  configure_file(${PROJECT_SOURCE_DIR}/dist/systemd/${d}.service.in
    ${CMAKE_BINARY_DIR}/dist/systemd/${d}.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/systemd/${d}.service
    DESTINATION lib/systemd/system COMPONENT daemons)
  configure_file(${PROJECT_SOURCE_DIR}/dist/procd/${d}.in ${CMAKE_BINARY_DIR}/dist/procd/${d} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/dist/procd/${d}
    DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/init.d COMPONENT daemons)
endforeach()

set(WLSYN_MAN_DIR ${PROJECT_SOURCE_DIR}/doc/man)
set(WLSYN_MAN8 ${WLSYN_MAN_DIR}/wlsyn_server.8 ${WLSYN_MAN_DIR}/wlsyn_client.8
  ${WLSYN_MAN_DIR}/dmctl.8 ${WLSYN_MAN_DIR}/plcctl.8 ${WLSYN_MAN_DIR}/household.8)
set(WLSYN_MAN3 ${WLSYN_MAN_DIR}/libplcmgr.3)
install(FILES ${WLSYN_MAN8} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT man)
install(FILES ${WLSYN_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT man)
install(FILES ${PROJECT_SOURCE_DIR}/dist/procd/wlsyn.capabilities.json
  DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/capabilities RENAME wlsyn.json COMPONENT daemons)
install(FILES ${PROJECT_SOURCE_DIR}/dist/sysusers.d/wlsyn.conf
  DESTINATION lib/sysusers.d COMPONENT daemons)
