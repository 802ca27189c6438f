# cpack -G DEB: zanthic (programs, libraries, units, settings) and zanthic-dev
# (headers and the CMake package). Configure with -DCMAKE_INSTALL_PREFIX=/usr
# for packages (scripts/package does).
set(CPACK_PACKAGE_NAME zanthic)
set(CPACK_PACKAGE_VENDOR "zanthic")
# The Maintainer field: -DZANTHIC_PACKAGE_MAINTAINER="Name <address>", or by
# Debian's convention DEBFULLNAME and DEBEMAIL of whoever configures the build.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(maintainer_default "zanthic maintainers <$ENV{DEBEMAIL}>")
  endif()
else()
  set(maintainer_default "zanthic maintainers <maintainers@zanthic.example.org>")
endif()
set(ZANTHIC_PACKAGE_MAINTAINER "${maintainer_default}" CACHE STRING
    "Maintainer field of the Debian packages: Name <address>")
if(NOT ZANTHIC_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ZANTHIC_PACKAGE_MAINTAINER must read 'Name <address>', not '${ZANTHIC_PACKAGE_MAINTAINER}'")
endif()
set(CPACK_PACKAGE_CONTACT "${ZANTHIC_PACKAGE_MAINTAINER}")
# The licence the copyright file states, and its text.
set(ZANTHIC_PACKAGE_LICENSE "proprietary" CACHE STRING "License field of the copyright file")
set(ZANTHIC_PACKAGE_LICENSE_TEXT "All rights reserved by the zanthic developers." CACHE STRING
    "The licence's text in the copyright file")
# No package-wide summary: each package's description starts with its own
# (CPack would put a package-wide one before every description).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries are the package's own (LIBDIR/zanthic, found through the
# programs' RUNPATH), not public ones: no shlibs file and no ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The package's own libraries, for dpkg-shlibdeps to find beside the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
# Stripped programs and libraries. With ZANTHIC_PACKAGE_DBGSYM (a build with
# -g, as scripts/package makes) CPack strips them itself and puts their debug
# symbols into zanthic-dbgsym and zanthic-dev-dbgsym, by build id.
option(ZANTHIC_PACKAGE_DBGSYM "Make the -dbgsym packages (needs a build with -g)" OFF)
if(ZANTHIC_PACKAGE_DBGSYM)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()

# The copyright file and the changelog every package carries.
set(ZANTHIC_PACKAGE_VERSION ${PROJECT_VERSION}-1)
# The changelog's date: the last commit's, so that a rebuild makes the same
# packages; now when there is no git.
set(ZANTHIC_PACKAGE_DATE "")
if(GIT_FOUND AND ZANTHIC_GIT_DESCRIBE)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%aD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ZANTHIC_PACKAGE_DATE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT ZANTHIC_PACKAGE_DATE)
  string(TIMESTAMP ZANTHIC_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
string(REGEX MATCH "[0-9][0-9][0-9][0-9]" ZANTHIC_PACKAGE_YEAR "${ZANTHIC_PACKAGE_DATE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${PROJECT_BINARY_DIR}/packaging/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/debian/changelog
  RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
foreach(component_doc runtime:zanthic development:zanthic-dev)
  string(REPLACE ":" ";" component_doc ${component_doc})
  list(GET component_doc 0 component)
  list(GET component_doc 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME changelog.Debian.gz
    COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zanthic)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "distributed face detection over an AMQP broker
Cameras publish video frames on an AMQP 1.0 broker, detectors find the faces
in them and displays draw the faces over the pictures. This package holds
camera_host, facedetect_host, display_demo, display_web, aq_drain, aq_monitor,
aq_record and aq_replay, their libraries, the systemd units
zanthic-camera@.service and zanthic-facedetect@.service and their settings.")
# The default cascade comes from opencv-data; postinst makes the system user.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "opencv-data, passwd")
# The broker may run on another machine: a camera machine gets none unasked.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "rabbitmq-server")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${PROJECT_BINARY_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/debian/conffiles
  "${ZANTHIC_CONFIG_DIR}/camera.env\n${ZANTHIC_CONFIG_DIR}/facedetect.env\n")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zanthic-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "zanthic libraries: development files
The headers of the zanthic libraries, the CMake package
(find_package(zanthic CONFIG)) and the pkg-config files (zanthic.pc,
zanthic-messaging.pc, ...) to build programs of one's own on them.")
# What the CMake package's find_dependency calls need.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "zanthic (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), libopencv-dev")

include(CPack)
