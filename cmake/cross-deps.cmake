# Dependencies of a cross build, where the host's packages cannot simply be
# found: nlohmann_json is header-only, so a folder in the build tree links to
# the host's headers alone (never the whole /usr/include); GoogleTest is built
# from Debian's sources.
set(_host_nlohmann /usr/include/nlohmann)
if(NOT TARGET nlohmann_json::nlohmann_json AND EXISTS ${_host_nlohmann}/json.hpp)
  set(_inc ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_inc})
  file(CREATE_LINK ${_host_nlohmann} ${_inc}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc})
endif()

set(_host_gtest /usr/src/googletest)
if(KELVANE_BUILD_TESTS AND NOT TARGET GTest::gtest AND EXISTS ${_host_gtest}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${_host_gtest} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
