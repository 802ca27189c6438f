# The version that every program and script prints with --version: the
# project's, followed by `git describe` of the source tree when it is a git
# checkout. Computed when CMake configures (reconfigure to refresh it).
set(ZANTHIC_GIT_DESCRIBE "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --tags
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE ZANTHIC_GIT_DESCRIBE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(ZANTHIC_GIT_DESCRIBE "")
  endif()
endif()
set(ZANTHIC_VERSION_TEXT ${PROJECT_VERSION})
if(ZANTHIC_GIT_DESCRIBE)
  string(APPEND ZANTHIC_VERSION_TEXT " (git ${ZANTHIC_GIT_DESCRIBE})")
endif()
