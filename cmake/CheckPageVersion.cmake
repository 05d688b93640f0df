# cmake -DVERSION=<text> -DUI_DIR=<ui> -P CheckPageVersion.cmake
# The pages' package files must carry the program's version (the VERSION file); npm cannot read
# that file, so this check keeps them in step. Fails naming the file and both versions.
foreach(file package.json package-lock.json)
  file(READ ${UI_DIR}/${file} text)
  string(JSON found GET "${text}" version)
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "ui/${file} has version ${found}, the program has ${VERSION}")
  endif()
endforeach()
file(READ ${UI_DIR}/package-lock.json lock)
string(JSON found GET "${lock}" packages "" version)
if(NOT found STREQUAL VERSION)
  message(FATAL_ERROR "ui/package-lock.json's root package has version ${found}, the program has ${VERSION}")
endif()
