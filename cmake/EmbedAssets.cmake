# velto_embed_pages(<target> UI_DIR <dir> ICON <png>)
# Builds the pages with scripts/build-ui and compiles every file of <dir>/dist, plus the default
# window icon, into <target> through a generated table (GenerateAssetTable.cmake). The files are
# pulled in by the assembler's .incbin, so the table costs no code generation per byte.
function(velto_embed_pages target)
  cmake_parse_arguments(E "" "UI_DIR;ICON" "" ${ARGN})
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
    ${E_UI_DIR}/src/*.ts ${E_UI_DIR}/src/*.vue ${E_UI_DIR}/public/*)
  list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.ts$")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/ui_build.stamp)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded_pages.cc)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ui
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ui_sources} ${E_UI_DIR}/new.html ${E_UI_DIR}/index.html ${E_UI_DIR}/package.json
            ${E_UI_DIR}/package-lock.json ${E_UI_DIR}/vite.config.ts ${E_UI_DIR}/tsconfig.json
            ${E_UI_DIR}/tsconfig.node.json ${PROJECT_SOURCE_DIR}/scripts/build-ui
    COMMENT "Building the pages (npm ci + vue-tsc + vite build)"
    VERBATIM)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DDIST=${E_UI_DIR}/dist -DICON=${E_ICON} -DOUT=${generated}
            -P ${PROJECT_SOURCE_DIR}/cmake/GenerateAssetTable.cmake
    DEPENDS ${stamp} ${E_ICON} ${PROJECT_SOURCE_DIR}/cmake/GenerateAssetTable.cmake
    COMMENT "Generating the embedded page table"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
