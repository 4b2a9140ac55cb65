# Installs the package into the build tree and builds a small consumer against it, as a
# user of the installed library would. Sanitizer builds would need the consumer built with
# the same runtime flags, so the check runs in the plain builds.
if(NOT ARBMATH_SANITIZE)
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/tests/consumer
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -P ${PROJECT_SOURCE_DIR}/cmake/RunConsumerTest.cmake)
endif()
