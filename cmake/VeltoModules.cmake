# velto_add_subfolders(): adds every direct subfolder that has a CMakeLists.txt. Modules and their
# test folders are picked up by their presence, so adding one touches no shared list. The order does
# not matter: link dependencies between targets are resolved after all folders are read. A new
# folder is seen by the next build without a manual re-configure.
function(velto_add_subfolders)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
