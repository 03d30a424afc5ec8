# Embeds the built page (frontend/dist) and raw blobs into a generated C++ source.
#
#   corvane_embed_files(<out_var>
#       OUTPUT  table.cpp              # generated source, relative to the binary dir
#       ASSETS  <dir>                  # every file below it, Brotli-compressed, keyed "/rel/path"
#       BLOBS   <name> <file> ...)     # raw bytes as std::span<const unsigned char> <name>()
#
# The page's file names carry content hashes that change with every page build, so the file
# list is globbed with CONFIGURE_DEPENDS; a missing folder gives an empty table.

set(CORVANE_EMBED_TOOL_SOURCE ${CMAKE_CURRENT_LIST_DIR}/embed/embed_files.cpp)

function(corvane_embed_files out_var)
    cmake_parse_arguments(E "" "OUTPUT;ASSETS" "BLOBS" ${ARGN})
    if(NOT TARGET corvane_embed_files_tool)
        add_executable(corvane_embed_files_tool ${CORVANE_EMBED_TOOL_SOURCE})
        target_link_libraries(corvane_embed_files_tool PRIVATE PkgConfig::BROTLIENC)
        target_compile_options(corvane_embed_files_tool PRIVATE ${CORVANE_WARNINGS})
    endif()

    set(output ${CMAKE_CURRENT_BINARY_DIR}/${E_OUTPUT})
    set(args ${output})
    set(depends corvane_embed_files_tool)
    if(E_ASSETS)
        file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS ${E_ASSETS}/*)
        list(APPEND args --assets ${E_ASSETS})
        list(APPEND depends ${asset_files})
        list(LENGTH asset_files count)
        if(count EQUAL 0)
            message(STATUS "Page not built (${E_ASSETS} is empty or missing): embedding no page")
        endif()
    endif()
    set(blobs ${E_BLOBS})
    while(blobs)
        list(POP_FRONT blobs name file)
        list(APPEND args --blob ${name} ${file})
        list(APPEND depends ${file})
    endwhile()

    add_custom_command(
        OUTPUT ${output}
        COMMAND corvane_embed_files_tool ${args}
        DEPENDS ${depends}
        COMMENT "Embedding page assets"
        VERBATIM)
    set(${out_var} ${output} PARENT_SCOPE)
endfunction()
