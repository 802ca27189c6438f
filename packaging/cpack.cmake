# cpack -G DEB: zanthic (programs, libraries, units, settings) and zanthic-dev
# (headers and the CMake package). Configure with -DCMAKE_INSTALL_PREFIX=/usr
# for packages (scripts/package does).
set(CPACK_PACKAGE_NAME zanthic)
set(CPACK_PACKAGE_VENDOR "zanthic")
set(CPACK_PACKAGE_CONTACT "zanthic maintainers <zanthic@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "distributed face detection over an AMQP broker")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The package's own libraries, for dpkg-shlibdeps to find beside the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zanthic)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "camera_host, facedetect_host, display_demo, \
display_web, aq_drain, aq_monitor, aq_record, aq_replay, their shared libraries, systemd units (zanthic-camera@.service, \
zanthic-facedetect@.service) and settings.")
# The default cascade comes from opencv-data; postinst makes the system user.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "opencv-data, passwd")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "rabbitmq-server")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${PROJECT_BINARY_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/debian/conffiles
  "${ZANTHIC_CONFIG_DIR}/camera.env\n${ZANTHIC_CONFIG_DIR}/facedetect.env\n")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zanthic-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers and the CMake package (find_package(zanthic CONFIG)) of the zanthic libraries.")
# What the CMake package's find_dependency calls need.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "zanthic (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), libboost-thread-dev, libboost-date-time-dev, libopencv-dev")

include(CPack)
