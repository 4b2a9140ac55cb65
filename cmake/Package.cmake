# The umbrella header must name every installed header, or a user of it misses one; the
# detail headers are the library's own and are not installed.
file(GLOB_RECURSE arbmath_public_headers RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/internal/*.hpp ${PROJECT_SOURCE_DIR}/pkg/*.hpp)
list(FILTER arbmath_public_headers EXCLUDE REGEX "_(test|bench|detail)\\.hpp$|/detail/")
file(READ ${PROJECT_SOURCE_DIR}/include/arbmath/arbmath.hpp arbmath_umbrella)
foreach(header IN LISTS arbmath_public_headers)
  string(FIND "${arbmath_umbrella}" "#include \"${header}\"" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "include/arbmath/arbmath.hpp does not include ${header}")
  endif()
endforeach()

include(CMakePackageConfigHelpers)
install(EXPORT arbmathTargets NAMESPACE arbmath:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
configure_package_config_file(cmake/arbmathConfig.cmake.in
  ${PROJECT_BINARY_DIR}/arbmathConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/arbmathConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/arbmathConfig.cmake ${PROJECT_BINARY_DIR}/arbmathConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
