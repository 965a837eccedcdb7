# aarch64 (64-bit ARM) with Debian's aarch64-linux-gnu toolchain; tests under qemu-aarch64.
set(WLSYN_CROSS_PROCESSOR aarch64)
set(WLSYN_CROSS_TRIPLET aarch64-linux-gnu)
set(WLSYN_CROSS_SYSROOT aarch64)
set(WLSYN_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
