# Install rules and the release archives.
#
#   cmake --install <build> --prefix <dir>     the programs, manual pages, docs
#   cpack --config <build>/CPackConfig.cmake   korvel-<version>-<target>.tar.gz
#
# The archive holds the install tree under one top directory named like the
# archive, plus README.txt for the card at its top.

include(GNUInstallDirs)

set(korvel_programs korveld16 korveld24)
if(TARGET inputmon)
  list(APPEND korvel_programs inputmon)
endif()

# What must be built before cpack can pack a tree: scripts/package.sh builds
# only this in the cross trees.
add_custom_target(release_programs)
add_dependencies(release_programs ${korvel_programs})

install(TARGETS ${korvel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES man/man8/korveld16.8 man/man8/korveld24.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT programs)
if(TARGET inputmon)
  install(FILES man/man1/inputmon.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()
install(FILES README.md packaging/keyconfig packaging/README.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
# Only in the archive: a README.txt at the top of a system prefix would be
# out of place.
install(FILES packaging/README.txt DESTINATION . COMPONENT card EXCLUDE_FROM_ALL)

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

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "Korvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screenshot daemon for a 320x240 ARM Linux handheld")
set(CPACK_PACKAGE_FILE_NAME korvel-${PROJECT_VERSION}-${KORVEL_PACKAGE_TARGET})
set(CPACK_STRIP_FILES ON)
# One archive holding both components; without component install CPack would
# leave out the EXCLUDE_FROM_ALL card files.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs card)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
