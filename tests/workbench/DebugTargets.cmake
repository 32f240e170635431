# Tests of the workbench's debug drawing and grabbing (src/workbench/DebugTargets.cmake).
# Included from tests/CMakeLists.txt.

testapp_add_test(workbench_grab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GrabTest.cpp
  LIBS testapp_workbench_grab
  LABELS workbench)
testapp_shadow_warnings(workbench_grab_tests)

# Real contexts under Xvfb with Mesa.
testapp_add_test(workbench_debug_draw_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DebugDrawTest.cpp
  LIBS testapp_workbench_debug testapp_workbench_grab render_gl_test_support
  LABELS "workbench;gui")
testapp_shadow_warnings(workbench_debug_draw_tests)

# Its own program: it counts every allocation through a replaced operator new.
testapp_add_test(workbench_grab_allocation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GrabAllocationTest.cpp
  LIBS testapp_workbench_grab testapp_counting_new
  LABELS workbench)
testapp_shadow_warnings(workbench_grab_allocation_tests)
