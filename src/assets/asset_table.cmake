# davevozorar_asset_table(NAME lib FUNCTION fn DIR folder)
#
# Makes the static library `lib` holding the asset table of every file below
# `folder`, returned by dv::assets::fn(). The table is regenerated when a file
# in the folder changes, appears or goes away.
function(davevozorar_asset_table)
  cmake_parse_arguments(A "" "NAME;FUNCTION;DIR" "" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${A_DIR}/*")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_table.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND davevozorar-asset-gen --dir ${A_DIR} --out ${out} --function ${A_FUNCTION}
            # Pages served under other names, and the production copy of the
            # interface's configuration.
            --alias /app.html=/index.html --alias /404.html=/index.html
            --alias /config.production.json=/config.json
    DEPENDS davevozorar-asset-gen ${inputs}
    COMMENT "Embedding web assets from ${A_DIR}"
    VERBATIM)
  add_library(${A_NAME} STATIC ${out})
  target_link_libraries(${A_NAME} PUBLIC davevozorar_assets)
endfunction()
