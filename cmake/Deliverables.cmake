# What ships to a device: the two daemons and libplcmgr.so.
#
# They need nothing at run time but the C library, cJSON and the platform library: C++17 without
# exceptions, RTTI or the parts of the standard library that live in libstdc++.so. The code they
# are made of is compiled that way once; the unit tests link the very same static libraries (with
# the C++ runtime of their own, which does no harm), so what is tested is what ships.

# Compile options for every object that goes into a deliverable.
set(WLSYN_NO_CXX_RUNTIME_FLAGS
  -fno-exceptions -fno-rtti
  # Single-threaded programs: no __cxa_guard_* calls around function-local statics.
  -fno-threadsafe-statics
  # Lets the linker drop what a daemon does not call.
  -ffunction-sections -fdata-sections
  # No exceptions, so no unwind tables either (debuggers use the debug information).
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  # The size build optimises each deliverable's link as a whole. The objects stay fat (machine
  # code beside the LTO code), so the unit tests link the very same objects without LTO.
  $<$<CONFIG:MinSizeRel>:-flto=auto -ffat-lto-objects>
  # GCC's strongest size level for what ships (it comes after CMake's -Os and takes its place).
  $<$<CONFIG:MinSizeRel>:-Oz>)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  # x86-64 size build: imported functions called through the GOT, which is filled at start
  # (-z now, below) and RELRO then makes read-only; no PLT stubs (0.7 KiB a daemon). The ARM
  # toolchains have no such form.
  list(APPEND WLSYN_NO_CXX_RUNTIME_FLAGS $<$<CONFIG:MinSizeRel>:-fno-plt>)
  # x86-64 size build: relative relocations as a bitmap (DT_RELR, glibc 2.36) instead of 24
  # bytes each; the loader does the same work. Debian 12's ARM linker ignores the option.
  set(WLSYN_PACKED_RELOCS $<$<CONFIG:MinSizeRel>:-Wl,-z,pack-relative-relocs>)
endif()

# wlsyn_deliverable_objects(TARGET...): objects compiled for the deliverables.
function(wlsyn_deliverable_objects)
  foreach(t ${ARGN})
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE ${WLSYN_NO_CXX_RUNTIME_FLAGS})
    endif()
  endforeach()
endfunction()

# wlsyn_deliverable_link(TARGET...): link a deliverable with the C driver, so that neither
# libstdc++ nor libgcc_s nor libm is added; --as-needed drops what CMake adds for the C++
# objects all the same (its implicit C++ link libraries), and the needed-library check against
# dist/needed-libs.txt proves the result.
function(wlsyn_deliverable_link)
  foreach(t ${ARGN})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES LINKER_LANGUAGE C)
      target_link_options(${t} PRIVATE -Wl,--as-needed -Wl,--gc-sections
        # Every symbol bound at start-up: the dynamic linker's lazy binder saves the vector
        # registers on the stack, where chunks of the text last copied (a snapshot with its
        # keys) would stay below the loop's frames long after the answer.
        -Wl,-z,now
        # The size build lays code and read-only data out in one segment, as the ARM
        # toolchains do by default: x86-64's separate code segment costs two pages of padding,
        # which would put both daemons at 35 KiB, over the 32 KiB size rule.
        $<$<CONFIG:MinSizeRel>:-Wl,-z,noseparate-code -flto=auto>
        # The link-time optimiser compiles the whole program again: at the same -Oz.
        $<$<CONFIG:MinSizeRel>:-Oz> ${WLSYN_PACKED_RELOCS})
    endif()
  endforeach()
endfunction()
