# 64-bit ARM (the aarch64 build of cmake/Builds.cmake, which holds its
# triplet, architecture and emulator), for 64-bit handhelds and boards.
set(korvel_toolchain_kind aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
