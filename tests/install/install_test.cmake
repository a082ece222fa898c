# Installs a fresh build of the project into a private prefix and runs a consumer built
# against it with find_package; then builds the same consumer with the source tree added
# by add_subdirectory. The consumer is the README's example. Arguments: SOURCE_DIR,
# WORK_DIR, GENERATOR, CXX.
cmake_minimum_required(VERSION 3.25)

function(step what)
  message(STATUS "install test: ${what}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "install test: ${what} failed (${status}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

step("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DZINDLE_BUILD_TESTS=OFF)
step("build" ${CMAKE_COMMAND} --build ${build} --parallel 4)
step("install" ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})

foreach(file include/zindle/zindle.h lib/cmake/zindle/zindleConfig.cmake
        lib/cmake/zindle/zindleConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "install test: ${file} was not installed")
  endif()
endforeach()
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT headers STREQUAL "zindle/zindle.h")
  message(FATAL_ERROR "install test: headers besides the public one were installed: ${headers}")
endif()
if(EXISTS ${SOURCE_DIR}/cli/main.cpp AND NOT EXISTS ${prefix}/bin/zindle-expand)
  message(FATAL_ERROR "install test: zindle-expand was not installed")
endif()

file(READ ${SOURCE_DIR}/tests/install/consumer/main.cpp example)
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "```cpp\n${example}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "install test: README.md does not show tests/install/consumer/main.cpp")
endif()

# What the consumer prints: the expansion, and the note about the macro it left as written.
function(check_consumer_output)
  foreach(expected "fn get_retries() -> u32 { 3 }\nfn main() { println!(\"{}\", get_retries()); }\n"
          "note: `println!` left as written" " --> src/main.rs:2:13\n")
    string(FIND "${step_output}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "install test: the consumer did not print ${expected}:\n${step_output}")
    endif()
  endforeach()
endfunction()

# Only the installed copy is on the consumer's search path.
step("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
  -B ${consumer} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
step("build the consumer" ${CMAKE_COMMAND} --build ${consumer})
step("run the consumer" ${consumer}/zindle_consumer)
check_consumer_output()
message(STATUS "install test: the consumer printed:\n${step_output}")

# As a subproject zindle builds no tests, so the consumer needs no GoogleTest.
set(subproject ${WORK_DIR}/subproject)
step("configure the consumer with zindle as a subproject" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/tests/install/consumer -B ${subproject} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DZINDLE_SOURCE_DIR=${SOURCE_DIR})
step("build the consumer with zindle as a subproject" ${CMAKE_COMMAND} --build ${subproject}
  --target zindle_consumer --parallel 4)
step("run the consumer built with zindle as a subproject" ${subproject}/zindle_consumer)
check_consumer_output()
