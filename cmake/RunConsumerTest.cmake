set(prefix ${BUILD_DIR}/consumer-test/prefix)
set(consumerBuild ${BUILD_DIR}/consumer-test/build)
file(REMOVE_RECURSE ${BUILD_DIR}/consumer-test)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed headers are the public API: none is a detail header, and each includes only
# headers that are installed too, so that no detail header is reached from outside.
set(headers ${prefix}/include/arbmath)
file(GLOB_RECURSE installed RELATIVE ${headers} ${headers}/*.hpp)
foreach(header IN LISTS installed)
  if(header MATCHES "(^|/)detail/|_detail\\.hpp$")
    message(FATAL_ERROR "detail header ${header} is installed")
  endif()
  file(STRINGS ${headers}/${header} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    # Rooted at the repository's layout (pkg/...) or at the include folder (arbmath/...).
    if(NOT EXISTS ${headers}/${included} AND NOT EXISTS ${prefix}/include/${included})
      message(FATAL_ERROR "installed header ${header} includes ${included}, which is not installed")
    endif()
  endforeach()
endforeach()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumerBuild} -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${consumerBuild})
run(${consumerBuild}/consumer)
