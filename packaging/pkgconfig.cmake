# pkg-config files beside the CMake package: zanthic-<name>.pc for each
# library (zanthic-messaging, zanthic-vision, ..., zanthic-qpid-messaging for
# the messaging stand-in) and zanthic.pc for all of them. What each one
# requires and links is read from the library's own interface, so that the
# two packages cannot drift apart. The prefix is found from where the file
# lies, so an install under any prefix works; the libraries' folder is not one
# the linker or loader searches, so Libs names it as a RUNPATH too.
set(ZANTHIC_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix /${ZANTHIC_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")

# The pkg-config module of a zanthic library target.
function(zanthic_pc_module target out)
  if(target STREQUAL "qpid_messaging")
    set(${out} zanthic-qpid-messaging PARENT_SCOPE)
  else()
    string(REGEX REPLACE "^libzanthic_" "" short ${target})
    string(REPLACE "_" "-" short ${short})
    set(${out} zanthic-${short} PARENT_SCOPE)
  endif()
endfunction()

set(pc_targets qpid_messaging libzanthic_common libzanthic_metrics libzanthic_messaging
    libzanthic_vision libzanthic_vision_camera libzanthic_vision_facedetect
    libzanthic_vision_display)
set(pc_all_modules "")
foreach(target ${pc_targets})
  zanthic_pc_module(${target} module)
  list(APPEND pc_all_modules ${module})
  set(requires "")
  get_target_property(output ${target} OUTPUT_NAME)
  string(REGEX REPLACE "^lib" "" output ${output})
  set(libs "-l${output}")
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  foreach(link ${links})
    if(link STREQUAL "zanthic::locks")
      # Headers only, below the include folder that Cflags names.
    elseif(link MATCHES "^zanthic::(.*)$")
      zanthic_pc_module(${CMAKE_MATCH_1} dep)
      list(APPEND requires ${dep})
    elseif(link STREQUAL "qpid::messaging")
      list(APPEND requires zanthic-qpid-messaging)
    elseif(link STREQUAL "avro::avro")
      list(APPEND libs -lzanthic_avro)
    elseif(link STREQUAL "opencv::legacy")
      list(APPEND libs -lopencv_legacy)
      list(APPEND requires opencv4)
    elseif(link MATCHES "^opencv_")
      list(APPEND requires opencv4)
    elseif(link MATCHES "^Boost::(.*)$")
      list(APPEND libs -lboost_${CMAKE_MATCH_1})
    elseif(link STREQUAL "Threads::Threads")
      list(APPEND libs -pthread)
    else()
      message(FATAL_ERROR "pkg-config: no module or flag known for ${target}'s link ${link}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES requires)
  list(REMOVE_DUPLICATES libs)
  string(REPLACE ";" " " requires "${requires}")
  string(REPLACE ";" " " libs "${libs}")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/pkgconfig/${module}.pc "\
prefix=\${pcfiledir}/${pc_to_prefix}
libdir=\${prefix}/${ZANTHIC_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${module}
Description: zanthic library ${target}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir} -I\${includedir}/zanthic/compat
Libs: -L\${libdir} -Wl,-rpath,\${libdir} ${libs}
")
endforeach()
string(REPLACE ";" " " pc_all_modules "${pc_all_modules}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/pkgconfig/zanthic.pc "\
Name: zanthic
Description: all the zanthic libraries
Version: ${PROJECT_VERSION}
Requires: ${pc_all_modules}
")
install(DIRECTORY ${PROJECT_BINARY_DIR}/packaging/pkgconfig/
  DESTINATION ${ZANTHIC_INSTALL_PKGCONFIGDIR} COMPONENT development FILES_MATCHING PATTERN "*.pc")
