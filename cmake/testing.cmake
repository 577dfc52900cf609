# sentravo_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...])
# A GoogleTest program in build/tests, each test case registered with CTest
# as its own entry so that CTest runs them in parallel. SENTRAVO_BIN tells the
# tests where the deliverables are. LOCKS names resources (such as the
# emulated cards' loopback addresses) that tests holding the same name never
# use at the same time.
function(sentravo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} sentravo_testsupport GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SENTRAVO_BIN=${CMAKE_BINARY_DIR}/bin" LABELS "${T_LABELS}" RESOURCE_LOCK "${T_LOCKS}")
endfunction()

# sentravo_add_qt_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...])
# A Qt Test program in build/tests, registered with CTest as one entry. It
# runs under Qt's offscreen platform (no display needed), with SENTRAVO_BIN
# set as for the GoogleTest programs.
function(sentravo_add_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} sentravo_testsupport Qt6::Test Qt6::Widgets Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SENTRAVO_BIN=${CMAKE_BINARY_DIR}/bin;QT_QPA_PLATFORM=offscreen"
    LABELS "qt;${T_LABELS}" RESOURCE_LOCK "${T_LOCKS}")
endfunction()
