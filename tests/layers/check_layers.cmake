# Fails when a module under SRC includes a header of a module at its own level or above it. The
# order is the one the modules' libraries link in, top to bottom; a folder under SRC that has no
# place in it fails too, so a new module gets its level when it is added.
#   cmake -DSRC=<source folder> -P check_layers.cmake
if(NOT DEFINED SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source folder> -P check_layers.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

set(levels
  "main"
  "runtime recording updater feedback"
  "tools"
  "picker hotkey_actions"
  "click_controller"
  "config"
  "hotkey"
  "trace"
  "framework screen window_guard"
  "record platform matcher http"
  "logger"
  "files")

list(LENGTH levels count)
set(rank ${count})
foreach(level IN LISTS levels)
  math(EXPR rank "${rank} - 1")
  string(REPLACE " " ";" names "${level}")
  foreach(name IN LISTS names)
    set(rank_${name} ${rank})
  endforeach()
endforeach()

set(faults "")
file(GLOB modules LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
foreach(module IN LISTS modules)
  if(NOT IS_DIRECTORY ${SRC}/${module})
    continue()
  endif()
  if(NOT DEFINED rank_${module})
    string(APPEND faults "\n  src/${module}: a module with no place in the layer order")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/${module}/*.h ${SRC}/${module}/*.cc)
  foreach(source IN LISTS sources)
    file(STRINGS ${SRC}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_0-9]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_0-9]+)/.*" "\\1" target "${line}")
      if(target STREQUAL module OR NOT DEFINED rank_${target})
        continue()
      endif()
      if(NOT rank_${target} LESS rank_${module})
        string(STRIP "${line}" line)
        string(APPEND faults "\n  src/${source}: ${module} includes ${target}, which is not below it (${line})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "modules include modules that are not below them:${faults}")
endif()
message(STATUS "every module includes only modules below it")
