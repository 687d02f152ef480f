# KelvaneSetup.exe, made with NSIS (makensis runs on Linux too):
#   cmake --build build-mingw --target installer
# The programs and every .ico file of the build are gathered into
# build-mingw/installer-stage; the window launcher and icons are taken when
# the build has them.
find_program(KELVANE_MAKENSIS makensis)
if(NOT KELVANE_MAKENSIS)
  message(STATUS "makensis not found: no installer target")
  return()
endif()
set(_stage ${CMAKE_BINARY_DIR}/installer-stage)
set(_setup ${CMAKE_BINARY_DIR}/KelvaneSetup.exe)
set(_programs disk_monitor setup_email winsmart cdi_reader)
if(TARGET KelvaneGUI)
  list(APPEND _programs KelvaneGUI)
endif()
set(_copy)
foreach(_p IN LISTS _programs)
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_p}> ${_stage}/)
endforeach()
file(GLOB_RECURSE _icons CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/*.ico ${PROJECT_SOURCE_DIR}/src/*.ico)
foreach(_i IN LISTS _icons)
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy ${_i} ${_stage}/)
endforeach()
add_custom_command(OUTPUT ${_setup}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
  ${_copy}
  COMMAND ${KELVANE_MAKENSIS} -V2 -DSTAGE=${_stage} -DOUTFILE=${_setup} -DVERSION=${PROJECT_VERSION}
          ${PROJECT_SOURCE_DIR}/packaging/windows/kelvane.nsi
  DEPENDS ${_programs} ${PROJECT_SOURCE_DIR}/packaging/windows/kelvane.nsi ${_icons}
  COMMENT "KelvaneSetup.exe"
  VERBATIM)
add_custom_target(installer DEPENDS ${_setup})
