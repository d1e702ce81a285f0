# Installs the public headers, the libraries and the CMake package `Sarnova`.
include(CMakePackageConfigHelpers)

install(DIRECTORY Ostrel/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Ostrel
        FILES_MATCHING PATTERN "*.hpp" PATTERN "addin" EXCLUDE)
install(DIRECTORY skorra/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/skorra
        FILES_MATCHING PATTERN "*.hpp")

set(SARNOVA_EXPORTED ostrel)
if(TARGET skorra)
    list(APPEND SARNOVA_EXPORTED skorra)
endif()
install(TARGETS ${SARNOVA_EXPORTED} EXPORT SarnovaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT SarnovaTargets NAMESPACE Sarnova::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sarnova)

configure_package_config_file(cmake/SarnovaConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/SarnovaConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sarnova)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SarnovaConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SarnovaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/SarnovaConfigVersion.cmake
              cmake/Dependencies.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Sarnova)
