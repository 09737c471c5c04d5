# The one list of what is built: the capture depths of the daemon and the
# cross builds whose programs the host build drives. Every CMake file, test
# and script takes them from here; an unknown depth or cross build is an
# error wherever it is named.
#
#   KORVEL_DEPTHS                 16;24: one daemon korveld<depth> each
#   KORVEL_SCREEN_WIDTH, _HEIGHT  320, 240: the screen's size, read from its
#                                 one source, src/korvel/screen.h
#   KORVEL_DAEMONS                korveld16;korveld24
#   korvel_check_depth(D)         fails the configure step unless D is listed
#   korvel_depths_definition(T [SCOPE])
#                                 gives target T KORVEL_DEPTHS=16,24 (a C++
#                                 initialiser list) and KORVEL_DAEMONS="..."
#                                 (PRIVATE, or SCOPE: PUBLIC for a library
#                                 whose headers use them)
#
#   KORVEL_CROSS_KINDS            armel;aarch64: the cross builds there are,
#                                 each with a preset and a toolchain file
#                                 (cmake/toolchains) of its own; per kind K:
#     korvel_cross_K_layout       the input record layout (arm, aarch64)
#     korvel_cross_K_emulator     the user-mode emulator that runs its programs
#     korvel_cross_K_cpu          the processor the emulator models (or empty)
#     korvel_cross_K_processor    CMAKE_SYSTEM_PROCESSOR
#     korvel_cross_K_triplet      the GNU triplet of Debian's cross compiler
#     korvel_cross_K_debian_arch  Debian's architecture, whose libraries
#                                 scripts/setup.d/cross-sysroot.sh unpacks
#   korvel_cross_kind(K LAYOUT EMULATOR)
#                                 the record layout and the default
#                                 user-mode emulator of kind K
#   KORVEL_CROSS_BUILDS           cache: the cross build trees the host build
#                                 drives, "kind=dir;..." (scripts/test.sh)
#   korvel_cross_builds(NAMES)    checks KORVEL_CROSS_BUILDS and, for each
#                                 entry, sets KORVEL_CROSS_<kind>_DIR,
#                                 _LAYOUT, _EMULATOR (command words: the
#                                 emulator the tree runs its own tests with,
#                                 e.g. "/usr/bin/qemu-arm;-cpu;arm926"),
#                                 _EMULATOR_PROGRAM (its first word) and
#                                 _CPU (the -cpu value, or empty); NAMES gets
#                                 the kinds in order.
#
# cmake -P cmake/Builds.cmake prints "depths: 16 24", "screen: 320 240",
# "cross: armel aarch64" and "sysroots: armel:arm-linux-gnueabi
# arm64:aarch64-linux-gnu" (Debian architecture and triplet of each) for
# scripts.

set(KORVEL_DEPTHS 16 24)
set(KORVEL_DAEMONS "")
foreach(depth IN LISTS KORVEL_DEPTHS)
  list(APPEND KORVEL_DAEMONS korveld${depth})
endforeach()

set(screen_header ${CMAKE_CURRENT_LIST_DIR}/../src/korvel/screen.h)
foreach(side IN ITEMS width height)
  file(STRINGS ${screen_header} line REGEX "^constexpr int screen_${side} = [0-9]+;$")
  if(NOT line)
    message(FATAL_ERROR "${screen_header} does not define screen_${side}")
  endif()
  string(REGEX REPLACE "^.* = ([0-9]+).*$" "\\1" value "${line}")
  string(TOUPPER ${side} side)
  set(KORVEL_SCREEN_${side} ${value})
endforeach()

set(KORVEL_CROSS_KINDS armel aarch64)
# The handheld: 32-bit ARM, soft-float EABI (Debian armel: ARMv5TE). The
# emulator models an ARM926EJ-S, which has no floating-point unit, so a stray
# VFP instruction fails the tests instead of passing unseen.
set(korvel_cross_armel_layout arm)
set(korvel_cross_armel_emulator /usr/bin/qemu-arm)
set(korvel_cross_armel_cpu arm926)
set(korvel_cross_armel_processor arm)
set(korvel_cross_armel_triplet arm-linux-gnueabi)
set(korvel_cross_armel_debian_arch armel)
# 64-bit ARM boards: long and the input record's timestamp are 64-bit there.
set(korvel_cross_aarch64_layout aarch64)
set(korvel_cross_aarch64_emulator /usr/bin/qemu-aarch64)
set(korvel_cross_aarch64_cpu "")
set(korvel_cross_aarch64_processor aarch64)
set(korvel_cross_aarch64_triplet aarch64-linux-gnu)
set(korvel_cross_aarch64_debian_arch arm64)

if(CMAKE_SCRIPT_MODE_FILE)
  list(JOIN KORVEL_DEPTHS " " depths)
  list(JOIN KORVEL_CROSS_KINDS " " kinds)
  set(sysroots "")
  foreach(kind IN LISTS KORVEL_CROSS_KINDS)
    list(APPEND sysroots "${korvel_cross_${kind}_debian_arch}:${korvel_cross_${kind}_triplet}")
  endforeach()
  list(JOIN sysroots " " sysroots)
  message("depths: ${depths}")
  message("screen: ${KORVEL_SCREEN_WIDTH} ${KORVEL_SCREEN_HEIGHT}")
  message("cross: ${kinds}")
  message("sysroots: ${sysroots}")
  return()
endif()

function(korvel_check_depth depth)
  if(NOT depth IN_LIST KORVEL_DEPTHS)
    message(FATAL_ERROR "capture depth '${depth}' is not one of KORVEL_DEPTHS (${KORVEL_DEPTHS})")
  endif()
endfunction()

function(korvel_depths_definition target)
  list(JOIN KORVEL_DEPTHS "," depths)
  list(JOIN KORVEL_DAEMONS "," daemons)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  target_compile_definitions(${target} ${scope} "KORVEL_DEPTHS=${depths}"
    "KORVEL_DAEMONS=\"${daemons}\"")
endfunction()

function(korvel_cross_kind kind layout_var emulator_var)
  if(NOT kind IN_LIST KORVEL_CROSS_KINDS)
    message(FATAL_ERROR "cross build '${kind}' is not one of KORVEL_CROSS_KINDS (${KORVEL_CROSS_KINDS})")
  endif()
  set(${layout_var} "${korvel_cross_${kind}_layout}" PARENT_SCOPE)
  set(${emulator_var} "${korvel_cross_${kind}_emulator}" PARENT_SCOPE)
endfunction()

set(KORVEL_CROSS_BUILDS "" CACHE STRING
  "Cross build trees whose programs the host build's tests run too (kind=dir;...)")

function(korvel_cross_builds names_var)
  set(names "")
  foreach(entry IN LISTS KORVEL_CROSS_BUILDS)
    if(NOT entry MATCHES "^([A-Za-z0-9_-]+)=(.+)$")
      message(FATAL_ERROR "KORVEL_CROSS_BUILDS: '${entry}' is not kind=builddir")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(dir "${CMAKE_MATCH_2}")
    korvel_cross_kind(${kind} layout emulator)
    if(NOT EXISTS "${dir}/CMakeCache.txt")
      message(FATAL_ERROR "KORVEL_CROSS_BUILDS: no build tree at ${dir} (configure and build "
        "the ${kind} preset first)")
    endif()
    unset(cross_CMAKE_CROSSCOMPILING_EMULATOR)
    load_cache("${dir}" READ_WITH_PREFIX cross_ CMAKE_CROSSCOMPILING_EMULATOR)
    if(cross_CMAKE_CROSSCOMPILING_EMULATOR)
      set(emulator "${cross_CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    list(GET emulator 0 program)
    set(cpu "")
    list(FIND emulator -cpu cpu_option)
    if(cpu_option GREATER_EQUAL 0)
      math(EXPR cpu_index "${cpu_option} + 1")
      list(GET emulator ${cpu_index} cpu)
    endif()
    set(KORVEL_CROSS_${kind}_DIR "${dir}" PARENT_SCOPE)
    set(KORVEL_CROSS_${kind}_LAYOUT "${layout}" PARENT_SCOPE)
    set(KORVEL_CROSS_${kind}_EMULATOR "${emulator}" PARENT_SCOPE)
    set(KORVEL_CROSS_${kind}_EMULATOR_PROGRAM "${program}" PARENT_SCOPE)
    set(KORVEL_CROSS_${kind}_CPU "${cpu}" PARENT_SCOPE)
    list(APPEND names ${kind})
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
