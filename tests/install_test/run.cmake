# Installs a built tree into a prefix of its own, builds the consumer project
# against it with find_package(barwise), runs it and the installed command.
# Called by ctest with BUILD_DIR, SOURCE_DIR, WORK_DIR, CONFIG, GENERATOR, SANITIZE.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")

# A sanitized library needs the sanitizer runtime in the program that links it.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
run("configuring the consumer" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("building the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")

# Closes 1 to 10, then 11 changed to 14: MVA(3) is 2, 3, ... 9, then (9 + 10 + 14) / 3 = 11;
# the new bar and its change wrote period 10 alone.
run("the consumer" "${WORK_DIR}/build/consumer")
if(NOT output STREQUAL "MVA(X.close,3): 2 3 4 5 6 7 8 9 11\n10 to 10\n")
  message(FATAL_ERROR "the consumer printed:\n${output}")
endif()

run("the installed command" "${prefix}/bin/barwise" run MVA --param N=3)
if(NOT output MATCHES "^period,date,MVA\n")
  message(FATAL_ERROR "the installed command printed:\n${output}")
endif()

# The README shows the consumer as it is: its C++ block is this very file.
file(READ "${SOURCE_DIR}/../../README.md" readme)
file(READ "${SOURCE_DIR}/main.cpp" program)
string(FIND "${readme}" "```cpp\n${program}```" shown)
if(shown EQUAL -1)
  message(FATAL_ERROR "README.md's C++ example is not tests/install_test/main.cpp as it is")
endif()
