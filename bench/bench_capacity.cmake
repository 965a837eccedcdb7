# The C load generator of the capacity figure (bench_capacity.py): a helper,
# run by the script, not by itself.
find_package(Threads REQUIRED)
add_executable(bench_loadgen ${CMAKE_CURRENT_LIST_DIR}/bench_loadgen.c)
target_link_libraries(bench_loadgen PRIVATE Threads::Threads)
set_target_properties(bench_loadgen PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/helpers)

# The sealed SEC_CHECK the generator sends for the secured figure (bench_secure.py).
if(TARGET wlsyn_secure)
  add_executable(bench_seal ${CMAKE_CURRENT_LIST_DIR}/bench_seal.cpp)
  target_link_libraries(bench_seal PRIVATE wlsyn_secure)
  set_target_properties(bench_seal PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/helpers)
endif()
