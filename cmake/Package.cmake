include(CMakePackageConfigHelpers)
install(EXPORT arbmathTargets NAMESPACE arbmath:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
configure_package_config_file(cmake/arbmathConfig.cmake.in
  ${PROJECT_BINARY_DIR}/arbmathConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/arbmathConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/arbmathConfig.cmake ${PROJECT_BINARY_DIR}/arbmathConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arbmath)
