# catalog_label_header(<output header> <setup script>): a header defining LAUNCHER_FILE_DESCRIPTION
# from the label of the catalog inside the setup script and LAUNCHER_VERSION / LAUNCHER_VERSION_TEXT
# from its $SetupVersion, regenerated whenever the script changes, so the version resource always
# names the environment and the version of the embedded script. The catalog is read by
# tooling/catalog_line.py, the one reader the deployment kit and the tests use as well.
set(CATALOG_LABEL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/catalog-label.cmake")
set(CATALOG_TOOL "${CMAKE_CURRENT_LIST_DIR}/../../tooling/catalog_line.py")
get_filename_component(CATALOG_TOOL "${CATALOG_TOOL}" ABSOLUTE)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(catalog_label_header output script)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${script}" "-DOUTPUT=${output}" "-DPYTHON=${Python3_EXECUTABLE}"
            "-DCATALOG_TOOL=${CATALOG_TOOL}" -P "${CATALOG_LABEL_SCRIPT}"
    DEPENDS "${script}" "${CATALOG_LABEL_SCRIPT}" "${CATALOG_TOOL}"
    COMMENT "Reading the catalog label from ${script}"
    VERBATIM)
endfunction()
