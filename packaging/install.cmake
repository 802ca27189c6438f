# What cmake --install lays out. Two components: runtime (programs, shared
# libraries, schema, systemd units, settings) and development (headers, the
# static stand-ins our headers need, the CMake package).
include(CMakePackageConfigHelpers)

set(ZANTHIC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zanthic)
set(ZANTHIC_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zanthic)
# The settings the units and programs name; /etc/zanthic for a /usr install.
set(ZANTHIC_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zanthic)
# Where they are installed: /etc/zanthic for the /usr prefix, and
# etc/zanthic below any other, also one that cmake --install --prefix gives to
# a build configured for /usr, so that a trial install stays in its folder.
# The choice is made when installing, relative to the prefix installed to.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZANTHIC_CONFIG_DESTINATION ../etc/zanthic)
  else()
    set(ZANTHIC_CONFIG_DESTINATION etc/zanthic)
  endif()
]] COMPONENT runtime)
set(ZANTHIC_INSTALL_CONFIG_DIR "\${ZANTHIC_CONFIG_DESTINATION}")
set(ZANTHIC_INSTALL_UNIT_DIR lib/systemd/system)
# The cascade the detector's settings name: facedetect_host's own default.
set(ZANTHIC_FACE_CASCADE
    ${OpenCV_INSTALL_PATH}/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml)

# The static stand-ins that the exported libraries' headers and links use
# (avro::, opencv_legacy/) travel with them; their headers go below
# include/zanthic/compat like the other compat headers.
foreach(stand_in zanthic_avro opencv_legacy)
  get_target_property(type ${stand_in} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  get_target_property(source_include ${stand_in} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${stand_in} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${source_include}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zanthic/compat>")
  install(TARGETS ${stand_in} EXPORT zanthicTargets
    ARCHIVE DESTINATION ${ZANTHIC_INSTALL_LIBDIR} COMPONENT development)
  install(DIRECTORY ${source_include}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zanthic/compat
    COMPONENT development)
endforeach()
set_target_properties(zanthic_avro PROPERTIES EXPORT_NAME avro)

set(ZANTHIC_INSTALLED_PROGRAMS camera_host facedetect_host detect_images display_demo aq_drain
  aq_monitor aq_record aq_replay display_web)
install(TARGETS ${ZANTHIC_INSTALLED_PROGRAMS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/libs/libzanthic_messaging/schema/zanthic.avsc
  DESTINATION ${ZANTHIC_INSTALL_DATADIR} COMPONENT runtime)

# The units run the installed programs; the settings files are the
# defaults every instance reads (see packaging/README.md).
file(READ ${CMAKE_CURRENT_LIST_DIR}/systemd/host-service.conf ZANTHIC_HOST_SERVICE)
string(STRIP "${ZANTHIC_HOST_SERVICE}" ZANTHIC_HOST_SERVICE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/systemd/host-service.conf)
foreach(unit zanthic-camera@.service zanthic-facedetect@.service)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/${unit}.in
    ${PROJECT_BINARY_DIR}/packaging/systemd/${unit} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/systemd/${unit}
    DESTINATION ${ZANTHIC_INSTALL_UNIT_DIR} COMPONENT runtime)
endforeach()
foreach(settings camera.env facedetect.env)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/etc/${settings}.in
    ${PROJECT_BINARY_DIR}/packaging/etc/${settings} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/etc/${settings}
    DESTINATION ${ZANTHIC_INSTALL_CONFIG_DIR} COMPONENT runtime)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/etc/facedetect-pool.env.in
  ${PROJECT_BINARY_DIR}/packaging/etc/facedetect-pool.env @ONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/etc/camera-instance.env
  ${PROJECT_BINARY_DIR}/packaging/etc/facedetect-pool.env
  ${CMAKE_CURRENT_LIST_DIR}/etc/login.options ${CMAKE_CURRENT_LIST_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)

# find_package(zanthic CONFIG): zanthic::messaging, zanthic::vision, ...
install(EXPORT zanthicTargets NAMESPACE zanthic:: FILE zanthicTargets.cmake
  DESTINATION ${ZANTHIC_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cmake/zanthicConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/zanthicConfig.cmake
  INSTALL_DESTINATION ${ZANTHIC_INSTALL_CMAKEDIR} PATH_VARS ZANTHIC_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/zanthicConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/zanthicConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/zanthicConfigVersion.cmake
  DESTINATION ${ZANTHIC_INSTALL_CMAKEDIR} COMPONENT development)
