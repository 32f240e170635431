# Fails when a source outside src/engine includes the engine layer's private headers
# (engine/detail/: the records behind the handles and what includes Bullet). The one exception
# is engine_bench (bench/engine_bench.cpp and its joint scenes, bench/JointBench.cpp), which runs
# Bullet alone with the layer's own contact solver and continuous-collision settings to measure
# what the layer costs.
#   cmake -DSOURCE_DIR=<the repository> -P PrivateHeaders.cmake
if(NOT IS_DIRECTORY "${SOURCE_DIR}/src/engine/detail")
  message(FATAL_ERROR "SOURCE_DIR must name the repository (no src/engine/detail in '${SOURCE_DIR}')")
endif()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp"
     "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tests/*.cpp"
     "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp")

set(checked 0)
set(offenders "")
foreach(source IN LISTS sources)
  if(source MATCHES "^src/engine/" OR source STREQUAL "bench/engine_bench.cpp" OR
     source STREQUAL "bench/JointBench.cpp")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include.*engine/detail/")
  foreach(line IN LISTS includes)
    string(STRIP "${line}" line)
    list(APPEND offenders "${source}: ${line}")
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "engine/detail/ is private to src/engine (bench/engine_bench.cpp aside), "
                      "but these include it:\n  ${text}")
endif()
message(STATUS "engine/detail/ included by no source outside src/engine but engine_bench "
               "(${checked} sources checked)")
