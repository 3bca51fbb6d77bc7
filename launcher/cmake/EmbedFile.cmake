# embed_file(<output source> <symbol> <input file>): a generated source with the input's exact
# bytes, regenerated whenever the input changes.
set(EMBED_FILE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed-file.cmake")

function(embed_file output symbol input)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DSYMBOL=${symbol}"
            -P "${EMBED_FILE_SCRIPT}"
    DEPENDS "${input}" "${EMBED_FILE_SCRIPT}"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
