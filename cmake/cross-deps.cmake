# Dependencies of a cross build, where the host's packages cannot simply be
# found: the header-only libraries (nlohmann_json, RapidJSON) are reached
# through a folder in the build tree that links to their own folders alone
# (never the whole /usr/include); GoogleTest is built from Debian's sources.
set(_inc ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_inc})
foreach(_lib nlohmann rapidjson)
  if(EXISTS /usr/include/${_lib})
    file(CREATE_LINK /usr/include/${_lib} ${_inc}/${_lib} SYMBOLIC)
  endif()
endforeach()
if(NOT TARGET RapidJSON::RapidJSON AND EXISTS ${_inc}/rapidjson/reader.h)
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  set_target_properties(RapidJSON::RapidJSON PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc})
endif()
if(NOT TARGET nlohmann_json::nlohmann_json AND EXISTS ${_inc}/nlohmann/json.hpp)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc})
endif()

set(_host_gtest /usr/src/googletest)
if(KELVANE_BUILD_TESTS AND NOT TARGET GTest::gtest AND EXISTS ${_host_gtest}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${_host_gtest} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its headers count as a system's: their warnings are not ours (KELVANE_WERROR).
  foreach(_t gtest gtest_main)
    get_target_property(_dirs ${_t} INTERFACE_INCLUDE_DIRECTORIES)
    set_property(TARGET ${_t} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_dirs})
  endforeach()
endif()
