# check_layers.cmake - the sync code's layers include downwards only:
#   base -> protocol (frames, link, messages) -> wificonfig (Wi-Fi store) -> server, client
# (secure sits beside wificonfig, on the frames). A file may include headers of
# its own layer and of the layers below, never of one above.
# No target needs its libraries linked as a group (LINK_GROUP) either.
#   cmake -DSYNC=<source>/sync -DROOT=<source> -P check_layers.cmake
if(NOT SYNC OR NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake needs -DSYNC=<source>/sync -DROOT=<source>")
endif()
set(layers base protocol secure wificonfig server client)
set(level_base 0)
set(level_protocol 1)
set(level_secure 2)
set(level_wificonfig 2)
set(level_server 3)
set(level_client 3)

# Which layer each header belongs to.
foreach(layer ${layers})
  file(GLOB headers RELATIVE ${SYNC}/${layer} ${SYNC}/${layer}/*.h)
  foreach(h ${headers})
    set(owner_${h} ${layer})
  endforeach()
endforeach()

set(faults "")
foreach(layer ${layers})
  file(GLOB sources ${SYNC}/${layer}/*.h ${SYNC}/${layer}/*.cpp)
  foreach(src ${sources})
    file(STRINGS ${src} includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" h "${line}")
      if(DEFINED owner_${h})
        set(to ${owner_${h}})
        if(level_${to} GREATER level_${layer} OR
           (level_${to} EQUAL level_${layer} AND NOT to STREQUAL layer))
          file(RELATIVE_PATH rel ${SYNC} ${src})
          list(APPEND faults "${rel} includes ${to}/${h}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE cmake_files ${ROOT}/CMakeLists.txt ${ROOT}/*.cmake)
foreach(f ${cmake_files})
  if(f MATCHES "^${ROOT}/build/" OR f STREQUAL CMAKE_CURRENT_LIST_FILE)
    continue()
  endif()
  file(STRINGS ${f} grouped REGEX "LINK_GROUP")
  if(grouped)
    file(RELATIVE_PATH rel ${ROOT} ${f})
    list(APPEND faults "${rel} links a group")
  endif()
endforeach()

if(faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "sync layers included upwards, or a link group:\n  ${text}")
endif()
message(STATUS "sync layers include downwards only")
