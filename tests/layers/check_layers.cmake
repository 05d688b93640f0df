# Fails when a module under SRC includes a header of a module at its own level or above it. The
# order is the one the modules' libraries link in, top to bottom; a folder under SRC that has no
# place in it fails too, so a new module gets its level when it is added. It fails as well when a
# module other than main and tools includes a tool's insides (tools/builtins/...): the skills above
# tools use tools through the registry that main hands them.
#   cmake -DSRC=<source folder> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source folder> -P check_layers.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

include(${CMAKE_CURRENT_LIST_DIR}/levels.cmake)

# Modules that may include tools/builtins/: main builds the registry from the builtins, and the tools
# include one another.
set(builtins_users main tools)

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
      string(STRIP "${line}" line)
      if(NOT rank_${target} LESS rank_${module})
        string(APPEND faults "\n  src/${source}: ${module} includes ${target}, which is not below it (${line})")
        continue()
      endif()
      string(REGEX MATCH "tools/builtins/[^\"]*" builtin "${line}")
      if(builtin AND NOT module IN_LIST builtins_users)
        string(APPEND faults "\n  src/${source}: ${module} includes a tool's insides, not the registry (${line})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "modules include what they may not:${faults}")
endif()
message(STATUS "every module includes only modules below it, and only main a tool's insides")
