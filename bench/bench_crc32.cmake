# bench_crc32: the snapshot CRC against zlib's (zlib is the benchmark's
# reference only; the daemons do not link it).
find_package(ZLIB)
if(TARGET wlsyn_protocol AND ZLIB_FOUND)
  wlsyn_add_bench(NAME bench_crc32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_crc32.cpp
                  LIBS wlsyn_protocol ZLIB::ZLIB)
endif()
