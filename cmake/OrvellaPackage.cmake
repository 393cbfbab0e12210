# The shared library "orvella" combining every SDK subsystem, its install rules and the
# package config that lets another CMake project find_package(orvella).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(orvella SHARED "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
add_library(orvella::orvella ALIAS orvella)
foreach(library IN LISTS ORVELLA_SDK_LIBRARIES)
    target_sources(orvella PRIVATE $<TARGET_OBJECTS:${library}>)
endforeach()
get_property(system_deps GLOBAL PROPERTY ORVELLA_SYSTEM_DEPS)
target_link_libraries(orvella PRIVATE ${system_deps})
set_target_properties(orvella PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 2)

get_property(header_dirs GLOBAL PROPERTY ORVELLA_PUBLIC_HEADER_DIRS)
set(public_headers)
foreach(dir IN LISTS header_dirs)
    file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h")
    list(APPEND public_headers ${headers})
endforeach()
set(ORVELLA_PUBLIC_HEADERS ${public_headers} CACHE INTERNAL "Public SDK headers")

foreach(dir IN LISTS header_dirs)
    get_filename_component(include_root "${dir}" DIRECTORY)
    target_include_directories(orvella INTERFACE "$<BUILD_INTERFACE:${include_root}>")
endforeach()
target_include_directories(orvella INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

install(TARGETS orvella EXPORT orvellaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvella)
install(EXPORT orvellaTargets NAMESPACE orvella::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvella)
configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/orvellaConfig.cmake.in"
    "${CMAKE_BINARY_DIR}/orvellaConfig.cmake"
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvella)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/orvellaConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/orvellaConfig.cmake"
              "${CMAKE_BINARY_DIR}/orvellaConfigVersion.cmake"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvella)

# The pkg-config file, for C users who find libraries that way. Its directories are written
# relative to ${prefix}, and the prefix is the one the install goes to (cmake --install
# --prefix included), so the file is filled in when it is installed. libpng and libjpeg are
# linked into the shared library; a static link would need them, hence Requires.private.
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(ORVELLA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(ORVELLA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(ORVELLA_PC_PREFIX "@ORVELLA_PC_PREFIX@") # left for the install step
configure_file("${CMAKE_SOURCE_DIR}/cmake/orvella.pc.in" "${CMAKE_BINARY_DIR}/orvella.pc.in"
               @ONLY)
install(CODE "
    set(ORVELLA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/orvella.pc.in\" \"${CMAKE_BINARY_DIR}/orvella.pc\" @ONLY)
")
install(FILES "${CMAKE_BINARY_DIR}/orvella.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
