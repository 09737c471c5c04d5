# The handheld: 32-bit ARM, soft-float EABI (the armel build of
# cmake/Builds.cmake, which holds its triplet, architecture and emulator).
set(korvel_toolchain_kind armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
