# Cross build with a Debian cross toolchain, included by toolchain-<arch>.cmake after it set
#   WLSYN_CROSS_PROCESSOR  CMAKE_SYSTEM_PROCESSOR
#   WLSYN_CROSS_TRIPLET    the GNU triplet (s390x-linux-gnu, arm-linux-gnueabihf, ...)
#   WLSYN_CROSS_SYSROOT    the sysroot's folder name under build/sysroot (the Debian architecture)
#   WLSYN_CROSS_QEMU       the qemu-user program
# The C library comes with the cross compiler (/usr/<triplet>); the other target libraries
# (cJSON, GoogleTest, OpenSSL, zlib) are Debian packages of that architecture unpacked into a
# sysroot under build/ (./run deps makes it). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WLSYN_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${WLSYN_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${WLSYN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WLSYN_CROSS_TRIPLET}-g++)

set(WLSYN_CROSS_LIBC /usr/${WLSYN_CROSS_TRIPLET})
if(NOT WLSYN_SYSROOT)
  if(DEFINED ENV{WLSYN_SYSROOT})
    set(WLSYN_SYSROOT $ENV{WLSYN_SYSROOT})
  else()
    get_filename_component(WLSYN_SYSROOT
      ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${WLSYN_CROSS_SYSROOT} ABSOLUTE)
  endif()
endif()
# Seen by try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WLSYN_SYSROOT)

if(NOT EXISTS ${WLSYN_SYSROOT}/usr/include/cjson/cJSON.h)
  message(FATAL_ERROR "${WLSYN_CROSS_SYSROOT} sysroot missing at ${WLSYN_SYSROOT}: run ./run deps")
endif()

set(CMAKE_FIND_ROOT_PATH ${WLSYN_SYSROOT} ${WLSYN_CROSS_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${WLSYN_SYSROOT}/usr/lib/${WLSYN_CROSS_TRIPLET}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${WLSYN_SYSROOT})

# The sysroot's headers are seen like the host's /usr/include (openssl/opensslconf.h sits in the
# multiarch folder).
foreach(_d ${WLSYN_SYSROOT}/usr/include/${WLSYN_CROSS_TRIPLET} ${WLSYN_SYSROOT}/usr/include)
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${_d}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${_d}")
endforeach()

# The linker resolves the sysroot libraries' own dependencies there.
set(_wlsyn_libdirs
  ${WLSYN_SYSROOT}/usr/lib/${WLSYN_CROSS_TRIPLET}
  ${WLSYN_SYSROOT}/lib/${WLSYN_CROSS_TRIPLET})
foreach(_d ${_wlsyn_libdirs})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_d}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_d}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_d}")
endforeach()

# CTest (and add_custom_command on built programs) run targets through qemu, with the cross C
# library as the guest's root and the sysroot's libraries on the guest's library path.
find_program(WLSYN_QEMU NAMES ${WLSYN_CROSS_QEMU} ${WLSYN_CROSS_QEMU}-static REQUIRED)
string(REPLACE ";" ":" _wlsyn_ldpath "${_wlsyn_libdirs}")
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${WLSYN_QEMU} -L ${WLSYN_CROSS_LIBC} -E LD_LIBRARY_PATH=${_wlsyn_ldpath})
