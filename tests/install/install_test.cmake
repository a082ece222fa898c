# Installs a fresh build of the project into a private prefix and runs a consumer built
# against it with find_package. Arguments: SOURCE_DIR, WORK_DIR, GENERATOR, CXX.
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

foreach(file include/zindle/src/lib/expand.h include/zindle/hosts/native/lexer/lexer.h
        lib/cmake/zindle/zindleConfig.cmake lib/cmake/zindle/zindleConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "install test: ${file} was not installed")
  endif()
endforeach()
if(EXISTS ${SOURCE_DIR}/cli/main.cpp AND NOT EXISTS ${prefix}/bin/zindle-expand)
  message(FATAL_ERROR "install test: zindle-expand was not installed")
endif()

# Only the installed copy is on the consumer's search path.
step("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer
  -B ${consumer} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
step("build the consumer" ${CMAKE_COMMAND} --build ${consumer})
step("run the consumer" ${consumer}/zindle_consumer)
message(STATUS "install test: the consumer printed: ${step_output}")
