# Fails when a folder of src/ includes a header of a folder above it, or when a folder that
# stays free of the toolkit and of GL includes Qt or GL. The layers, each folder with the folders
# it may include besides itself:
#   util; engine: util; physics: engine; scenes: physics; compare: scenes; cli: compare
#   GlobalUnits: util; render: GlobalUnits; app: render, scenes; workbench: app, compare;
#   main (the program testapp): workbench
# (each with everything below those).
#   cmake -DSOURCE_DIR=<the repository> -P Layers.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/util")
  message(FATAL_ERROR "SOURCE_DIR must name the repository (no src/util in '${SOURCE_DIR}')")
endif()

set(below_util "")
set(below_engine util)
set(below_physics util engine)
set(below_scenes ${below_physics} physics)
set(below_compare ${below_scenes} scenes)
set(below_cli ${below_compare} compare)
set(below_GlobalUnits util)
set(below_render util GlobalUnits)
set(below_app ${below_render} ${below_scenes} render scenes)
set(below_workbench ${below_app} app compare)
set(below_main ${below_workbench} workbench)
set(folders util engine physics scenes compare cli GlobalUnits render app workbench main)
set(without_toolkit util engine physics scenes compare cli)

file(GLOB children RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${SOURCE_DIR}/src/${child}" AND NOT child IN_LIST folders)
    message(FATAL_ERROR "src/${child} has no place among the layers: add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

set(checked 0)
set(offenders "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      string(STRIP "${line}" line)
      if(line MATCHES "#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/")
        set(target "${CMAKE_MATCH_1}")
        if(target IN_LIST folders AND NOT target STREQUAL folder AND
           NOT target IN_LIST below_${folder})
          list(APPEND offenders "${source}: ${line} (${folder} is below ${target})")
        endif()
      elseif(folder IN_LIST without_toolkit AND line MATCHES "#[ \t]*include[ \t]*<(Q|GL/|GLES|EGL/|X11/)")
        list(APPEND offenders "${source}: ${line} (${folder} includes neither Qt nor GL)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "every include of src/ keeps to the layers (${checked} sources checked)")
