# wlsyn_server benchmarks: the pass harness (callgrind, wall clock) and the
# bare raw-socket echo used as the baseline of the lanlab throughput figure.
if(TARGET wlsyn_server_core AND TARGET cms_local)
  add_executable(bench_server_pass ${CMAKE_CURRENT_LIST_DIR}/bench_server_pass.cpp)
  target_include_directories(bench_server_pass PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/fakes)
  target_link_libraries(bench_server_pass PRIVATE
    wlsyn_server_core cms_local)
endif()
# A helper, not a benchmark of its own (it runs until killed): kept out of the
# folder whose executables `./run bench` runs one after the other.
add_executable(bench_server_echo ${CMAKE_CURRENT_LIST_DIR}/bench_server_echo.cpp)
set_target_properties(bench_server_echo PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/helpers)
