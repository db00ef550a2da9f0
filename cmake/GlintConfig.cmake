# find_package(Glint): the targets Glint::glint-lib (LED bar protocol) and
# Glint::glint-client (widgets, animations and the network client).
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(Boost 1.67 COMPONENTS system)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::HIDAPI)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/GlintTargets.cmake)
