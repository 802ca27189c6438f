# The installed programs' manual pages, made at build time by help2man from
# each program's --help and --version. On when help2man is found (scripts/setup
# installs it); -DZANTHIC_MAN_PAGES=ON makes it a requirement, as the
# packages need them.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_default ON)
else()
  set(man_default OFF)
endif()
option(ZANTHIC_MAN_PAGES "Make the programs' manual pages with help2man" ${man_default})
if(ZANTHIC_MAN_PAGES AND NOT HELP2MAN)
  message(FATAL_ERROR "ZANTHIC_MAN_PAGES needs help2man: install it (scripts/setup does)")
endif()
if(ZANTHIC_MAN_PAGES)
  set(man_pages "")
  foreach(program ${ZANTHIC_INSTALLED_PROGRAMS})
    set(page ${PROJECT_BINARY_DIR}/packaging/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/man_page.sh $<TARGET_FILE:${program}> ${page}
      DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/man_page.sh VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
