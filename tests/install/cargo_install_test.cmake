# Installs zindle-expand with `cargo install --path cli --offline` into a private root, with
# no CMake in its build, and checks that the installed program behaves as the CMake-built
# one: the same output, diagnostics and exit status on the same inputs. Arguments: CARGO,
# SOURCE_DIR, WORK_DIR (its target/ is kept, so that a second run only relinks), EXPAND (the
# CMake-built zindle-expand), CXX.
cmake_minimum_required(VERSION 3.25)

set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${root})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env CXX=${CXX} --unset=MAKEFLAGS --unset=MFLAGS
    --unset=CARGO_MAKEFLAGS
    ${CARGO} install --path ${SOURCE_DIR}/cli --offline --root ${root}
    --target-dir ${WORK_DIR}/target --jobs 4
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cargo install failed (${status}):\n${output}")
endif()
set(installed ${root}/bin/zindle-expand)
if(NOT EXISTS ${installed})
  message(FATAL_ERROR "cargo install put no zindle-expand in ${root}/bin:\n${output}")
endif()

# Runs both programs in tests/cli with the arguments given, through `sh -c` (the program is
# $0), so that a case can also redirect the program's output.
function(compare script)
  foreach(program installed EXPAND)
    execute_process(COMMAND sh -c "${script}" ${${program}}
      WORKING_DIRECTORY ${SOURCE_DIR}/tests/cli
      RESULT_VARIABLE status_${program} OUTPUT_VARIABLE out_${program}
      ERROR_VARIABLE err_${program})
  endforeach()
  foreach(what status out err)
    if(NOT "${${what}_installed}" STREQUAL "${${what}_EXPAND}")
      message(FATAL_ERROR "`${script}`: the installed zindle-expand's ${what} differs from "
        "the CMake build's.\nInstalled:\n${${what}_installed}\nCMake build:\n${${what}_EXPAND}")
    endif()
  endforeach()
  message(STATUS "`${script}`: status ${status_installed}, the same in both")
endfunction()

compare([["$0" --version]])
# An expansion with a note, errors, and `macro_rules!` calls expanded.
compare([["$0" blocks.rs]])
compare([["$0" errors.rs]])
compare([["$0" macro_rules.rs]])
# Standard input, and a closed standard output, which the program reports (a runtime that
# opened /dev/null in its place would hide the lost output).
compare([["$0" - < blocks.rs]])
compare([["$0" blocks.rs >&-]])
