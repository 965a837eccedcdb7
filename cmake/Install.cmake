# cmake --install: the daemons and tools, libplcmgr.so with plcmgr.h, pkg-config and CMake
# package files for a host process, the service files and the man pages. Components:
#   daemons   wlsyn_server, wlsyn_client, wlsyn_pair and the service files (a device package)
#   plcmgr    libplcmgr.so (a device package); plcmgr-dev: plcmgr.h, plcmgr.pc, the CMake package
#   tools     dmctl, plcctl, household
#   platform  the PC stand-ins: libcms_local.so, libplcmgr_drv.so, and the driver for real
#             adapters libplcmgr_drv_hpav.so (installed by their folders)
#   man       the man pages
include(CMakePackageConfigHelpers)

foreach(t wlsyn_server wlsyn_client wlsyn_pair)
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

# Service files name the installed programs and the capability file by their installed paths,
# so they are written when installing: `cmake --install DIR --prefix P` points them into P.
# (A relative folder is below the prefix of the install, an absolute one stays as it is.)
set(WLSYN_SERVICE_OUT ${CMAKE_BINARY_DIR}/dist/installed)
install(CODE "
  function(wlsyn_installed_path out dir file)
    if(IS_ABSOLUTE \"\${dir}\")
      set(\${out} \"\${dir}/\${file}\" PARENT_SCOPE)
    else()
      set(\${out} \"\${CMAKE_INSTALL_PREFIX}/\${dir}/\${file}\" PARENT_SCOPE)
    endif()
  endfunction()
  wlsyn_installed_path(WLSYN_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\" \"\")
  string(REGEX REPLACE \"/$\" \"\" WLSYN_SBINDIR \"\${WLSYN_SBINDIR}\")
  wlsyn_installed_path(WLSYN_CAPABILITIES \"${CMAKE_INSTALL_SYSCONFDIR}\" capabilities/wlsyn.json)
  foreach(d wlsyn_server wlsyn_client)
    configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/\${d}.service.in\"
      \"${WLSYN_SERVICE_OUT}/\${d}.service\" @ONLY)
    configure_file(\"${PROJECT_SOURCE_DIR}/dist/procd/\${d}.in\" \"${WLSYN_SERVICE_OUT}/\${d}\" @ONLY)
  endforeach()
" COMPONENT daemons)
foreach(d wlsyn_server wlsyn_client)
  install(FILES ${WLSYN_SERVICE_OUT}/${d}.service DESTINATION lib/systemd/system COMPONENT daemons)
  install(PROGRAMS ${WLSYN_SERVICE_OUT}/${d}
    DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/init.d COMPONENT daemons)
endforeach()

set(WLSYN_MAN_DIR ${PROJECT_SOURCE_DIR}/doc/man)
set(WLSYN_MAN8 ${WLSYN_MAN_DIR}/wlsyn_server.8 ${WLSYN_MAN_DIR}/wlsyn_client.8 ${WLSYN_MAN_DIR}/wlsyn_pair.8
  ${WLSYN_MAN_DIR}/dmctl.8 ${WLSYN_MAN_DIR}/plcctl.8 ${WLSYN_MAN_DIR}/household.8)
set(WLSYN_MAN3 ${WLSYN_MAN_DIR}/libplcmgr.3)
install(FILES ${WLSYN_MAN8} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT man)
install(FILES ${WLSYN_MAN3} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT man)
install(FILES ${PROJECT_SOURCE_DIR}/dist/procd/wlsyn.capabilities.json
  DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/capabilities RENAME wlsyn.json COMPONENT daemons)
install(FILES ${PROJECT_SOURCE_DIR}/dist/sysusers.d/wlsyn.conf
  DESTINATION lib/sysusers.d COMPONENT daemons)
