# The face networks of models/*.manifest: scripts/models fetches and checks
# them into the model cache; here each is checked again by its sha256 and
# copied into the build's share/zanthic/models, where the programs look for
# them beside their bin/, and installed with the runtime. A file that is not in
# the cache, or whose hash differs, is left out with a warning: the programs
# then refuse --detector blazeface with the path they looked at.
set(ZANTHIC_MODEL_CACHE "${PROJECT_SOURCE_DIR}/.zanthic/models" CACHE PATH
  "Where scripts/models keeps the checked network files")
set(ZANTHIC_MODEL_DIR ${PROJECT_BINARY_DIR}/share/zanthic/models)
set(ZANTHIC_MODELS_FOUND ON)
file(GLOB manifests ${PROJECT_SOURCE_DIR}/models/*.manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifests})
foreach(manifest ${manifests})
  file(STRINGS ${manifest} lines REGEX "^[^#]")
  foreach(line ${lines})
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 package)
    list(GET fields 1 version)
    list(GET fields 2 file)
    list(GET fields 3 sha256)
    set(source "${ZANTHIC_MODEL_CACHE}/${package}-${version}/${file}")
    get_filename_component(name ${file} NAME)
    if(name STREQUAL "LICENSE")
      set(name "${package}.LICENSE")
    endif()
    set(actual "")
    if(EXISTS ${source})
      file(SHA256 ${source} actual)
    endif()
    if(NOT actual STREQUAL sha256)
      message(WARNING "network file ${source} is missing or does not match its sha256 in "
        "${manifest}: run scripts/models; --detector blazeface will not find it")
      set(ZANTHIC_MODELS_FOUND OFF)
      continue()
    endif()
    configure_file(${source} ${ZANTHIC_MODEL_DIR}/${name} COPYONLY)
    install(FILES ${ZANTHIC_MODEL_DIR}/${name}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/zanthic/models COMPONENT runtime)
  endforeach()
endforeach()
