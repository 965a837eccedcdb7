# wlsyn_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest executable registered with CTest (label "unit" by default).
# Cross builds run it through CMAKE_CROSSCOMPILING_EMULATOR.
function(wlsyn_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # REQUIRED_FILES: a test whose program failed to build is reported "Not Run", also when it
  # would be started through an emulator.
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
    REQUIRED_FILES $<TARGET_FILE:${T_NAME}>)
endfunction()
