# 32-bit ARM, soft-float EABI (Debian armel: ARMv5TE), the handheld's class of
# processor. The emulator models an ARM926EJ-S, which has no floating-point
# unit, so a stray VFP instruction fails the tests instead of passing unseen.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(korvel_triplet arm-linux-gnueabi)
set(korvel_debian_arch armel)
set(korvel_emulator /usr/bin/qemu-arm -cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
