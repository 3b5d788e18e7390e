# Installs the build tree into a scratch prefix, builds the outside host against the installed
# package alone and runs it. Arguments: BUILD (the build tree), SOURCE (this folder), WORK (scratch),
# COMPILER.
file(REMOVE_RECURSE ${WORK})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()
step(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
foreach(path include/tesk/linalg/DialectExtension.h include/tesk/ir/Operation.h
             include/tesk/linalg/LinalgTransformOpsGen.h lib/cmake/tesk/teskConfig.cmake)
  if(NOT EXISTS ${WORK}/prefix/${path})
    message(FATAL_ERROR "the install lacks ${path}")
  endif()
endforeach()
step(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/host -G Ninja -DCMAKE_PREFIX_PATH=${WORK}/prefix
     -DCMAKE_CXX_COMPILER=${COMPILER})
step(${CMAKE_COMMAND} --build ${WORK}/host)
step(${WORK}/host/outside-host)
message(STATUS "the outside host tiled its payload")
