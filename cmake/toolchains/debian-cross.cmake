# Common part of the toolchain files for Debian's cross compilers. The including
# file sets korvel_toolchain_kind, one of the cross builds of cmake/Builds.cmake,
# which gives the processor, the GNU triplet of the compiler, Debian's name of
# the architecture and the emulator.
#
# libpng, zlib and GoogleTest come from Debian's packages for the target,
# unpacked by scripts/setup.d/cross-sysroot.sh into build/sysroot/<arch>. The
# compilers keep their own C library (/usr/<triplet>); the unpacked tree is no
# full sysroot, so it joins the search roots instead of becoming CMAKE_SYSROOT.

include(${CMAKE_CURRENT_LIST_DIR}/../Builds.cmake)
if(NOT korvel_toolchain_kind IN_LIST KORVEL_CROSS_KINDS)
  message(FATAL_ERROR "toolchain: '${korvel_toolchain_kind}' is not one of KORVEL_CROSS_KINDS "
                      "(${KORVEL_CROSS_KINDS})")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${korvel_cross_${korvel_toolchain_kind}_processor})
set(korvel_triplet ${korvel_cross_${korvel_toolchain_kind}_triplet})
set(korvel_debian_arch ${korvel_cross_${korvel_toolchain_kind}_debian_arch})
set(korvel_emulator ${korvel_cross_${korvel_toolchain_kind}_emulator})
if(korvel_cross_${korvel_toolchain_kind}_cpu)
  list(APPEND korvel_emulator -cpu ${korvel_cross_${korvel_toolchain_kind}_cpu})
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${korvel_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${korvel_triplet}-g++)
# The Debian packages keep their libraries and CMake files in the multiarch
# directory lib/<triplet>; CMake cannot infer it from the cross compiler.
set(CMAKE_LIBRARY_ARCHITECTURE ${korvel_triplet})

get_filename_component(korvel_sysroot "${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot/${korvel_debian_arch}"
                       ABSOLUTE)
if(NOT EXISTS "${korvel_sysroot}/.korvel-sysroot")
  message(FATAL_ERROR "No ${korvel_debian_arch} libraries in ${korvel_sysroot}: run scripts/setup.sh cross "
                      "(its step scripts/setup.d/cross-sysroot.sh unpacks them).")
endif()

set(CMAKE_FIND_ROOT_PATH "${korvel_sysroot}" "/usr/${korvel_triplet}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The handheld's own libraries are unknown, so every program is linked
# statically; that also lets the emulator run the tests without a sysroot.
# CMake resets CMAKE_FIND_LIBRARY_SUFFIXES after reading this file, so the
# static archives are named outright (the unpacked packages hold the shared
# libraries too, which a -static link rejects).
set(korvel_libdir "${korvel_sysroot}/usr/lib/${korvel_triplet}")
set(PNG_LIBRARY "${korvel_libdir}/libpng16.a" CACHE FILEPATH "libpng for ${korvel_triplet}")
set(ZLIB_LIBRARY "${korvel_libdir}/libz.a" CACHE FILEPATH "zlib for ${korvel_triplet}")
# glibc warns at link time about functions that need its shared NSS modules at
# run time (getpwnam and the like), which a static program on the handheld
# would not find: such a warning fails the link.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--fatal-warnings")

# Tests run under user-mode emulation, by full path: binfmt_misc may not be
# mounted, so the kernel cannot start a foreign executable by itself.
list(GET korvel_emulator 0 korvel_emulator_program)
if(NOT EXISTS "${korvel_emulator_program}")
  message(WARNING "${korvel_emulator_program} is missing (Debian package qemu-user): "
                  "the ${korvel_triplet} tests cannot run.")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${korvel_emulator} CACHE STRING "Runs ${korvel_triplet} programs on the build machine")
