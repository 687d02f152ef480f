# Read by cpack at packaging time. A Debian package installs under /usr; a
# build configured for another prefix would ship a unit that names a program
# the package does not contain.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_PACKAGING_INSTALL_PREFIX}); scripts/package-deb.sh does that.")
endif()
