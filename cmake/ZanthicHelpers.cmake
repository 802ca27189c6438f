# zanthic_add_library(NAME SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# A shared library with public headers under include/, linked in the tree by
# the name it is installed under: zanthic::<NAME without "libzanthic_">
# (libzanthic_messaging: zanthic::messaging).
# Its soname carries major.minor: before 1.0 each minor release may change the ABI.
# It is installed with its headers and joins the export set zanthicTargets.
# The headers of the stand-ins under compat/ (qpid/messaging/...) go below
# include/zanthic/compat, so that they never clash with the real libraries'.
function(zanthic_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  string(REGEX REPLACE "^libzanthic_" "" export_name ${name})
  add_library(zanthic::${export_name} ALIAS ${name})
  if(name MATCHES "^libzanthic_")
    set(include_dir ${CMAKE_INSTALL_INCLUDEDIR})
  else()
    set(include_dir ${CMAKE_INSTALL_INCLUDEDIR}/zanthic/compat)
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${include_dir}>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name} EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} EXPORT zanthicTargets
    LIBRARY DESTINATION ${ZANTHIC_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
  install(DIRECTORY include/ DESTINATION ${include_dir} COMPONENT development)
endfunction()

# zanthic_add_gtest(NAME SOURCES ... LINKS ... [LABELS ...] [TIMEOUT s])
# A GoogleTest binary whose cases are discovered when ctest runs, so that
# the environment (broker, DISPLAY) of the test run is the one they see.
function(zanthic_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  if(NOT ZANTHIC_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZANTHIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZANTHIC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # OpenCV's OpenBLAS spins a thread per core at load on some machines;
  # nothing here uses BLAS threads.
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT OPENBLAS_NUM_THREADS=1)
  if(ARG_LABELS)
    # gtest_discover_tests flattens list-valued properties, so several labels
    # travel as one (broker,display,soak); ctest's -L/-LE regexes still match each.
    string(REPLACE ";" "," labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# zanthic_add_e2e(NAME SCRIPT [TIMEOUT S] [LABELS ...] [ENVIRONMENT VAR=VALUE ...]):
# a bash script (relative to the calling folder) run against this build
# folder, labelled e2e and the LABELS; exit 77 is a skip. TIMEOUT defaults to
# 120 s; the script gets ZANTHIC_BUILD_DIR, OPENBLAS_NUM_THREADS=1 and ENVIRONMENT.
function(zanthic_add_e2e name script)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ZANTHIC_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES
    LABELS "e2e;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
    ENVIRONMENT "ZANTHIC_BUILD_DIR=${CMAKE_BINARY_DIR};OPENBLAS_NUM_THREADS=1;${ARG_ENVIRONMENT}")
endfunction()
