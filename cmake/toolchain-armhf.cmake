# armhf (ARMv7, hard float, 32-bit little-endian: most gateways and extenders) with Debian's
# arm-linux-gnueabihf toolchain (ARMv7-A, VFPv3-D16, Thumb-2 by default); tests under qemu-arm.
set(WLSYN_CROSS_PROCESSOR armv7l)
set(WLSYN_CROSS_TRIPLET arm-linux-gnueabihf)
set(WLSYN_CROSS_SYSROOT armhf)
set(WLSYN_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
