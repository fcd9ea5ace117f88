# What `cmake --install` puts under the prefix: the library, every header of
# DB/ at the path programs include it by (<prefix>/include/DB/db.h), and the
# package Orvel, so that another project writes
#
#   find_package(Orvel REQUIRED)
#   target_link_libraries(app PRIVATE orvl::orvl)
#
# The package finds zlib and the thread library again, which the static
# library needs at link time.
include(CMakePackageConfigHelpers)

set(ORVL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvel)

install(TARGETS orvl EXPORT OrvelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/DB/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/DB
        FILES_MATCHING PATTERN "*.h")
install(EXPORT OrvelTargets NAMESPACE orvl:: DESTINATION ${ORVL_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OrvelConfig.cmake
                              INSTALL_DESTINATION ${ORVL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvelConfig.cmake ${PROJECT_BINARY_DIR}/OrvelConfigVersion.cmake
        DESTINATION ${ORVL_INSTALL_CMAKEDIR})
