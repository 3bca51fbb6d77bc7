# catalog_label_header(<output header> <setup script>): a header defining LAUNCHER_FILE_DESCRIPTION
# from the label of the catalog inside the setup script, regenerated whenever the script changes,
# so the version resource always names the environment the embedded script serves.
set(CATALOG_LABEL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/catalog-label.cmake")

function(catalog_label_header output script)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${script}" "-DOUTPUT=${output}" -P "${CATALOG_LABEL_SCRIPT}"
    DEPENDS "${script}" "${CATALOG_LABEL_SCRIPT}"
    COMMENT "Reading the catalog label from ${script}"
    VERBATIM)
endfunction()
