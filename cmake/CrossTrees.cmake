# The host tree that tests the cross-built programs (the handheld preset):
# with KORVEL_CROSS_TREES on, it configures the tree of every cross build of
# KORVEL_CROSS_KINDS (build/<kind>, from the preset of that name) when that
# tree is not configured yet, rebuilds each one in its own build step, and
# sets KORVEL_CROSS_BUILDS to those trees. Its tests therefore always run the
# programs of the current source, never ones left from an older build.
option(KORVEL_CROSS_TREES
  "Configure, rebuild and test end to end the tree of every cross build (build/<kind>)" OFF)
if(NOT KORVEL_CROSS_TREES OR CMAKE_CROSSCOMPILING)
  return()
endif()
if(KORVEL_CROSS_BUILDS)
  message(FATAL_ERROR "KORVEL_CROSS_TREES builds its own cross trees: leave KORVEL_CROSS_BUILDS "
    "empty (it holds '${KORVEL_CROSS_BUILDS}')")
endif()

set(cross_trees "")
foreach(kind IN LISTS KORVEL_CROSS_KINDS)
  set(tree "${PROJECT_SOURCE_DIR}/build/${kind}")
  if(NOT EXISTS "${tree}/CMakeCache.txt")
    message(STATUS "Configuring the ${kind} tree ${tree} (cmake --preset ${kind})")
    execute_process(COMMAND ${CMAKE_COMMAND} --preset ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "configuring the ${kind} tree failed (cmake --preset ${kind}: ${status})")
    endif()
  endif()
  # Always out of date: the tree's own build tool decides what to rebuild.
  add_custom_target(korvel_cross_${kind} ALL
    COMMAND ${CMAKE_COMMAND} --build ${tree}
    COMMENT "Rebuilding the ${kind} tree ${tree}"
    USES_TERMINAL)
  list(APPEND cross_trees "${kind}=${tree}")
endforeach()
# Shadows the cache entry for every directory of this tree.
set(KORVEL_CROSS_BUILDS "${cross_trees}")
