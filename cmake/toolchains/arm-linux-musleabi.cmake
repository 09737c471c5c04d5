# The handheld: 32-bit ARM, soft-float EABI (Debian armel: ARMv5TE), built on
# musl instead of glibc. Debian's armel glibc assumes Linux 3.2 and calls what
# the handheld's 2.6 kernel lacks (socket and dup3 flags, for instance)
# without a fallback; musl falls back. docs/kernel-calls.md lists what the
# programs ask of the kernel, and tests/kernel checks it.
#
# Debian has no musl-targeted C++ compiler, so Debian's armel cross compiler
# is pointed at musl by a GCC driver file (-specs=): musl's headers, start files and libc.a
# in place of glibc's, the C++ library's headers, and the kernel's own
# headers. zlib, libpng and GoogleTest are compiled from Debian's sources by
# the same compiler. scripts/setup.d/cross-musl-armel.sh builds all of it into
# build/musl/armel.
#
# The emulator models an ARM926EJ-S, which has no floating-point unit, so a
# stray VFP instruction fails the tests instead of passing unseen.
# The armel build of cmake/Builds.cmake (tests name it by this kind).
set(korvel_toolchain_kind armel)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

get_filename_component(korvel_musl "${CMAKE_CURRENT_LIST_DIR}/../../build/musl/armel" ABSOLUTE)
if(NOT EXISTS "${korvel_musl}/.korvel-musl")
  message(FATAL_ERROR "No musl tree in ${korvel_musl}: run scripts/setup.sh cross "
                      "(its step scripts/setup.d/cross-musl-armel.sh builds it).")
endif()

set(CMAKE_C_FLAGS_INIT "-specs=${korvel_musl}/musl.specs")
set(CMAKE_CXX_FLAGS_INIT "-specs=${korvel_musl}/musl.specs")
# Static: the handheld's own libraries are unknown, and the emulator then
# needs no sysroot.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--fatal-warnings")

# The tests' programs link the C++ library's streams and locales, and with
# them the few glibc names musl lacks (cmake/toolchains/musl); the shipped
# programs need none of that.
set(KORVEL_TEST_LINK_OPTIONS "-specs=${korvel_musl}/libstdcxx-musl.specs")

# Only the musl tree: nothing of the cross compiler's glibc may be found.
set(CMAKE_FIND_ROOT_PATH "${korvel_musl}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PNG_LIBRARY "${korvel_musl}/lib/libpng16.a" CACHE FILEPATH "libpng for the handheld (musl)")
set(PNG_PNG_INCLUDE_DIR "${korvel_musl}/include" CACHE PATH "libpng headers for the handheld")
set(ZLIB_LIBRARY "${korvel_musl}/lib/libz.a" CACHE FILEPATH "zlib for the handheld (musl)")
set(ZLIB_INCLUDE_DIR "${korvel_musl}/include" CACHE PATH "zlib headers for the handheld")

# Tests run under user-mode emulation, by full path: binfmt_misc may not be
# mounted, so the kernel cannot start a foreign executable by itself. The
# emulator and its processor are the armel build's of cmake/Builds.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../Builds.cmake)
set(korvel_emulator ${korvel_cross_armel_emulator} -cpu ${korvel_cross_armel_cpu})
if(NOT EXISTS "${korvel_cross_armel_emulator}")
  message(WARNING "${korvel_cross_armel_emulator} is missing (Debian package qemu-user): the armel tests cannot run.")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${korvel_emulator} CACHE STRING "Runs the handheld's programs on the build machine")
