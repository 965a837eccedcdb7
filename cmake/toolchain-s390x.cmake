# s390x (big-endian, 64-bit) with Debian's s390x-linux-gnu toolchain; tests under qemu-s390x.
set(WLSYN_CROSS_PROCESSOR s390x)
set(WLSYN_CROSS_TRIPLET s390x-linux-gnu)
set(WLSYN_CROSS_SYSROOT s390x)
set(WLSYN_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
