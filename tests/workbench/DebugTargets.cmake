# Tests of the workbench's debug drawing and grabbing (src/workbench/DebugTargets.cmake).
# Included from tests/CMakeLists.txt.

testapp_add_test(workbench_grab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GrabTest.cpp
  LIBS testapp_workbench_grab
  LABELS workbench)
testapp_shadow_warnings(workbench_grab_tests)
