# The workbench's debug drawing and grabbing, kept as libraries of their own beside the
# workbench window. Included from src/CMakeLists.txt.

# Grabbing a body with the pointer: the engine layer alone, no Qt, no GL.
add_library(testapp_workbench_grab STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Grab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Grab.h
)
target_include_directories(testapp_workbench_grab PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(testapp_workbench_grab PUBLIC testapp_engine testapp_util)
testapp_shadow_warnings(testapp_workbench_grab)

# Debug drawing over the rendered worlds, through the project's GL binding.
add_library(testapp_workbench_debug STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DebugDraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugDraw.h
)
target_include_directories(testapp_workbench_debug PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(testapp_workbench_debug PUBLIC testapp_engine testapp_physics testapp_render)
testapp_shadow_warnings(testapp_workbench_debug)
