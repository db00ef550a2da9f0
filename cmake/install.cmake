# Installs the two libraries with their headers, pkg-config files and a CMake package
# (find_package(Glint) gives Glint::glint-lib and Glint::glint-client), and the programs.
include(CMakePackageConfigHelpers)

set(GLINT_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Glint)
set(GLINT_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS glint-lib glint-client EXPORT GlintTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/glint DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT GlintTargets NAMESPACE Glint:: DESTINATION ${GLINT_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/GlintConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/GlintConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/GlintConfigVersion.cmake
  DESTINATION ${GLINT_CMAKE_INSTALL_DIR})

# The .pc files find the prefix from their own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH GLINT_PC_TO_PREFIX /prefix/${GLINT_PKGCONFIG_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" GLINT_PC_TO_PREFIX "${GLINT_PC_TO_PREFIX}")
set(GLINT_PC_PREFIX "\${pcfiledir}/${GLINT_PC_TO_PREFIX}")
set(GLINT_BOOST_LIBS "")
foreach(dir IN LISTS Boost_LIBRARY_DIRS)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    string(APPEND GLINT_BOOST_LIBS " -L${dir}")
  endif()
endforeach()
string(APPEND GLINT_BOOST_LIBS " -lboost_system")
foreach(pc glint-lib glint-client)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${GLINT_PKGCONFIG_INSTALL_DIR})
endforeach()

# A system package installs the libraries where the loader looks anyway and carries no run path.
option(GLINT_INSTALL_RPATH "Installed programs find the libraries relative to themselves" ON)
if(GLINT_INSTALL_RPATH)
  set_target_properties(glint-server glint PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
install(TARGETS glint-server glint glint-mqtt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
