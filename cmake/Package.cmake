# Each umbrella header must name every installed header of its library, or a user of it misses
# one: <arbmath/chain.hpp> those of pkg/chain, <arbmath/arbmath.hpp> the others.
file(GLOB_RECURSE arbmath_public_headers RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/internal/*.hpp ${PROJECT_SOURCE_DIR}/pkg/*.hpp)
list(FILTER arbmath_public_headers EXCLUDE REGEX "_(test|bench|detail)\\.hpp$|/detail/")
foreach(header IN LISTS arbmath_public_headers)
  if(header MATCHES "^pkg/chain/")
    set(umbrella include/arbmath/chain.hpp)
  else()
    set(umbrella include/arbmath/arbmath.hpp)
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/${umbrella} arbmath_umbrella)
  string(FIND "${arbmath_umbrella}" "#include \"${header}\"" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${umbrella} does not include ${header}")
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
