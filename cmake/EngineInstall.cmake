# Install rules and the exported package: after `cmake --install`, a program of one's own
# needs `find_package(Emberwild)` and `target_link_libraries(... emberwild::engine)`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every library a program may link, as emberwild::<name>; "engine" links them all. Libraries
# added later join this list.
add_library(engine INTERFACE)
target_link_libraries(engine INTERFACE base base_gui gui script console audio)
set(ENGINE_EXPORTED_TARGETS base_core base_platform base_scene base_model base_app base base_gui gui script
    console audio editor game engine)

install(TARGETS ${ENGINE_EXPORTED_TARGETS} EXPORT EmberwildTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Emberwild)
install(EXPORT EmberwildTargets NAMESPACE emberwild:: DESTINATION ${_config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/EmberwildConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/EmberwildConfig.cmake INSTALL_DESTINATION ${_config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/EmberwildConfigVersion.cmake
    VERSION 0.1 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/EmberwildConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/EmberwildConfigVersion.cmake DESTINATION ${_config_dir})
