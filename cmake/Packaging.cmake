# Install rules and the release archives.
#
#   cmake --install <build> --prefix <dir>     a system install: bin/, the
#                                              manual pages, share/doc/korvel
#   cmake --install <build> --component card --prefix <card>
#                                              the card folder <card>/korvel
#   cpack --config <build>/CPackConfig.cmake   korvel-<version>-<target>.tar.gz
#
# The archive takes one of two layouts (KORVEL_PACKAGE_LAYOUT):
#   card    the handheld's: one folder korvel/ holding the stripped programs,
#           keyconfig, README.txt and korvel.sh, unpacked straight onto the card
#   system  a PC's install tree under korvel-<version>-<target>/
# The daemons, their depths and manual pages come from KORVEL_DEPTHS: one more
# depth there is one more daemon in both layouts and a choice of korvel.sh.

include(GNUInstallDirs)

set(korvel_programs ${KORVEL_DAEMONS})
if(TARGET inputmon)
  list(APPEND korvel_programs inputmon)
endif()

set(korvel_daemon_pages "")
foreach(depth IN LISTS KORVEL_DEPTHS)
  set(page man/man8/korveld${depth}.8)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${page})
    message(FATAL_ERROR "korveld${depth} has no manual page: ${page} is missing")
  endif()
  list(APPEND korvel_daemon_pages ${page})
endforeach()

# What must be built before cpack can pack a tree: scripts/package.sh builds
# only this in the cross trees.
add_custom_target(release_programs)
add_dependencies(release_programs ${korvel_programs})

# The system install.
install(TARGETS ${korvel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${korvel_daemon_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT programs)
if(TARGET inputmon)
  install(FILES man/man1/inputmon.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()
install(FILES README.md packaging/keyconfig DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# The card folder. The daemon reads ./keyconfig from the folder it is started
# in, so everything sits in one folder and korvel.sh starts the daemon from
# there. The card has room to spare for no symbols: its programs are always
# stripped, also by a plain cmake --install.
set(korvel_card_default_depth 16)
korvel_check_depth(${korvel_card_default_depth})
list(JOIN KORVEL_DEPTHS " " korvel_card_depths)
# Executable as it is installed, so that the tests can run it from the tree.
configure_file(packaging/korvel.sh.in korvel.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "no strip program for the card's programs (CMAKE_STRIP is not set)")
endif()
install(CODE "set(korvel_strip_before \"\${CMAKE_INSTALL_DO_STRIP}\")
set(CMAKE_INSTALL_DO_STRIP TRUE)" COMPONENT card EXCLUDE_FROM_ALL)
install(TARGETS ${korvel_programs} RUNTIME DESTINATION korvel COMPONENT card EXCLUDE_FROM_ALL)
install(CODE "set(CMAKE_INSTALL_DO_STRIP \"\${korvel_strip_before}\")" COMPONENT card
        EXCLUDE_FROM_ALL)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/korvel.sh DESTINATION korvel COMPONENT card
        EXCLUDE_FROM_ALL)
install(FILES packaging/keyconfig packaging/README.txt DESTINATION korvel COMPONENT card
        EXCLUDE_FROM_ALL)

# The archive's target name: the processor, except that 32-bit ARM is named by
# its Debian ABI, since armel (soft-float) and armhf programs do not run on
# each other's systems.
set(korvel_default_target ${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "gnueabihf$")
    set(korvel_default_target armhf)
  else()
    set(korvel_default_target armel)
  endif()
endif()
set(KORVEL_PACKAGE_TARGET ${korvel_default_target}
    CACHE STRING "Target name in the release archive's file name (x86_64, armel, aarch64, ...)")

# A cross build is for a device with a card; the host's archive is for a PC.
if(CMAKE_CROSSCOMPILING)
  set(korvel_default_layout card)
else()
  set(korvel_default_layout system)
endif()
set(KORVEL_PACKAGE_LAYOUT ${korvel_default_layout}
    CACHE STRING "Layout of the release archive: card (one folder korvel/) or system (bin/, share/)")
set_property(CACHE KORVEL_PACKAGE_LAYOUT PROPERTY STRINGS card system)
if(NOT KORVEL_PACKAGE_LAYOUT MATCHES "^(card|system)$")
  message(FATAL_ERROR "KORVEL_PACKAGE_LAYOUT is '${KORVEL_PACKAGE_LAYOUT}', not card or system")
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "Korvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Screenshot daemon for a ${KORVEL_SCREEN_WIDTH}x${KORVEL_SCREEN_HEIGHT} ARM Linux handheld")
set(CPACK_PACKAGE_FILE_NAME korvel-${PROJECT_VERSION}-${KORVEL_PACKAGE_TARGET})
set(CPACK_STRIP_FILES ON)
# One component per layout; component install is what lets CPack pack the
# EXCLUDE_FROM_ALL card files.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(KORVEL_PACKAGE_LAYOUT STREQUAL "card")
  set(CPACK_COMPONENTS_ALL card)
  # The archive's own top folder is korvel/, so it unpacks onto the card as is.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_COMPONENTS_ALL programs)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
include(CPack)
