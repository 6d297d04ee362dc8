# Installs a built tree into a prefix of its own and imports the installed
# package from the prefix's Python path. Called by ctest with BUILD_DIR,
# WORK_DIR, CONFIG, PYTHON and PACKAGE_DIR (the package's place under the prefix).
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed (${status})")
endif()
get_filename_component(site "${prefix}/${PACKAGE_DIR}" DIRECTORY)
# MVA(2) over 1..5: (1 + 2) / 2 = 1.5, then 2.5, 3.5, 4.5.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${site}" "${PYTHON}" -c
                "import barwise, numpy; print(barwise.run('MVA', numpy.arange(1.0, 6.0), N=2)['MVA'].tolist()[1:])"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY "${WORK_DIR}")
if(NOT status EQUAL 0 OR NOT out STREQUAL "[1.5, 2.5, 3.5, 4.5]\n")
  message(FATAL_ERROR "the installed package (${status}) printed:\n${out}\n${err}")
endif()
