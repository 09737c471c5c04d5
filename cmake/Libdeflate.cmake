# The daemons' deflate engine: libdeflate's compressor, compiled by every
# build (host, armel, aarch64) from the one source, Debian's libdeflate 1.14
# source package, which scripts/setup.d/base-libdeflate.sh unpacks into
# build/libdeflate/source. Each configure copies the files the compressor
# needs into the tree and applies cmake/libdeflate/libdeflate-1.14.patch (its
# reason stands at its top), so every build compiles the same code and
# writes the same bytes.
#
#   korvel_libdeflate   static library: libdeflate_alloc_compressor,
#                       libdeflate_zlib_compress and their kin, nothing of
#                       the decompressor, gzip or CRC-32
set(KORVEL_LIBDEFLATE_SOURCE "${PROJECT_SOURCE_DIR}/build/libdeflate/source" CACHE PATH
  "Debian's libdeflate 1.14 source package, unpacked (scripts/setup.d/base-libdeflate.sh)")
set(libdeflate_patch "${CMAKE_CURRENT_LIST_DIR}/libdeflate/libdeflate-1.14.patch")
if(NOT EXISTS "${KORVEL_LIBDEFLATE_SOURCE}/lib/deflate_compress.c")
  message(FATAL_ERROR "No libdeflate source in ${KORVEL_LIBDEFLATE_SOURCE}: run "
    "scripts/setup.sh base (scripts/setup.d/base-libdeflate.sh unpacks it)")
endif()
find_program(KORVEL_PATCH patch REQUIRED)

set(libdeflate_tree "${CMAKE_BINARY_DIR}/libdeflate")
set(libdeflate_files common_defs.h libdeflate.h lib/lib_common.h lib/utils.c lib/adler32.c
  lib/adler32_vec_template.h lib/cpu_features_common.h lib/deflate_compress.c
  lib/deflate_compress.h lib/deflate_constants.h lib/zlib_compress.c lib/zlib_constants.h
  lib/hc_matchfinder.h lib/ht_matchfinder.h lib/bt_matchfinder.h lib/matchfinder_common.h
  lib/arm/adler32_impl.h lib/arm/cpu_features.c lib/arm/cpu_features.h
  lib/arm/matchfinder_impl.h lib/x86/adler32_impl.h lib/x86/cpu_features.c
  lib/x86/cpu_features.h lib/x86/matchfinder_impl.h)
# Copied and patched anew whenever the source or the patch changes.
set(libdeflate_inputs "${libdeflate_patch}")
foreach(file IN LISTS libdeflate_files)
  list(APPEND libdeflate_inputs "${KORVEL_LIBDEFLATE_SOURCE}/${file}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${libdeflate_inputs})
file(REMOVE_RECURSE "${libdeflate_tree}")
foreach(file IN LISTS libdeflate_files)
  get_filename_component(dir "${libdeflate_tree}/${file}" DIRECTORY)
  file(COPY "${KORVEL_LIBDEFLATE_SOURCE}/${file}" DESTINATION "${dir}")
endforeach()
execute_process(COMMAND ${KORVEL_PATCH} --quiet --forward --batch -p1 -i "${libdeflate_patch}"
  WORKING_DIRECTORY "${libdeflate_tree}" RESULT_VARIABLE patched OUTPUT_VARIABLE patch_output
  ERROR_VARIABLE patch_output)
if(NOT patched EQUAL 0)
  message(FATAL_ERROR "${libdeflate_patch} does not apply to ${KORVEL_LIBDEFLATE_SOURCE}: "
    "${patch_output}")
endif()

# The processor's own adler32 and matchfinder routines are picked at run
# time (cpu_features.c); they change the speed, never the bytes.
add_library(korvel_libdeflate STATIC
  "${libdeflate_tree}/lib/utils.c"
  "${libdeflate_tree}/lib/adler32.c"
  "${libdeflate_tree}/lib/deflate_compress.c"
  "${libdeflate_tree}/lib/zlib_compress.c"
  "${libdeflate_tree}/lib/arm/cpu_features.c"
  "${libdeflate_tree}/lib/x86/cpu_features.c")
target_include_directories(korvel_libdeflate SYSTEM PUBLIC "${libdeflate_tree}")
set_target_properties(korvel_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS ON
  POSITION_INDEPENDENT_CODE OFF)
# Release-level optimisation in every build, as libdeflate's own Makefile
# compiles it, so that a Debug tree's figures are not the engine's; each
# function in a section of its own, for the programs' --gc-sections.
target_compile_options(korvel_libdeflate PRIVATE -O2 -fomit-frame-pointer -ffunction-sections
  -fdata-sections)
