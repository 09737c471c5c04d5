# 64-bit ARM (Debian arm64), for 64-bit handhelds and boards: long and the
# input event record's timestamp are 64-bit there (24-byte records).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(korvel_triplet aarch64-linux-gnu)
set(korvel_debian_arch arm64)
set(korvel_emulator /usr/bin/qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
