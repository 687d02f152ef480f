# What a Linux install holds besides the programs (the unit, manual pages,
# documents) and the Debian package built from it:
#   cmake -S . -B build-deb -G Ninja -DCMAKE_INSTALL_PREFIX=/usr ... && cpack --config build-deb/CPackConfig.cmake
# (scripts/package-deb.sh does that with Debian's hardening flags, from
# scripts/deb-build-flags.sh).
#
# Every install rule names a component; each component is one package. The
# monitor, the wizard, the unit and the documents are "monitor" (package
# kelvane); the Linux windows with their desktop entry, icons, metainfo and
# polkit action are "gui" (package kelvane-gui, depending on kelvane).
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

include(GNUInstallDirs)
set(KELVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvane)
set(KELVANE_DOC_FULLDIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/kelvane)
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${PROJECT_BINARY_DIR}/packaging)

# Debian 12 keeps packaged units in /lib (dpkg does not know /usr/lib is the
# same folder); a local install keeps its unit under its own prefix, where
# systemd also looks.
if(NOT KELVANE_SYSTEMD_UNIT_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(KELVANE_SYSTEMD_UNIT_DIR /lib/systemd/system)
  else()
    set(KELVANE_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  endif()
endif()

if(TARGET disk_monitor)
  # The unit names the monitor by the path this build installs it to.
  configure_file(${_pkg}/disk-monitor.service.in ${_out}/disk-monitor.service @ONLY)
  install(FILES ${_out}/disk-monitor.service DESTINATION ${KELVANE_SYSTEMD_UNIT_DIR} COMPONENT monitor)
endif()

# Manual pages and the changelog are installed compressed (gzip -n keeps the
# package byte-for-byte reproducible).
set(_gz_outputs)
foreach(_src man/disk_monitor.8 man/setup_email.8 man/kelvane-gui.1 debian/changelog)
  get_filename_component(_name ${_src} NAME)
  set(_gz ${_out}/${_name}.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND gzip -9nc ${_pkg}/${_src} > ${_gz}
    DEPENDS ${_pkg}/${_src}
    VERBATIM)
  list(APPEND _gz_outputs ${_gz})
endforeach()
add_custom_target(kelvane_packaging_files ALL DEPENDS ${_gz_outputs})

install(FILES ${_out}/disk_monitor.8.gz ${_out}/setup_email.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT monitor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_pkg}/debian/copyright ${_out}/changelog.gz
  DESTINATION ${KELVANE_DOC_DIR} COMPONENT monitor)
# Beside the README, where its links (docs/….md) lead.
set(_readme_docs alerts charts design email history packaging smart_records windows)
list(TRANSFORM _readme_docs PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM _readme_docs APPEND .md)
install(FILES ${_readme_docs} DESTINATION ${KELVANE_DOC_DIR}/docs COMPONENT monitor)
# For the Prometheus and Alertmanager of a fleet: to be copied, so not under doc/.
install(FILES ${_pkg}/prometheus/kelvane-rules.yml ${_pkg}/prometheus/alertmanager.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvane/prometheus COMPONENT monitor)

if(TARGET kelvane-gui)
  set(_share ${CMAKE_INSTALL_DATADIR})
  install(FILES ${_pkg}/kelvane.desktop DESTINATION ${_share}/applications COMPONENT gui)
  install(FILES ${_pkg}/kelvane.metainfo.xml DESTINATION ${_share}/metainfo RENAME org.kelvane.kelvane.metainfo.xml
          COMPONENT gui)
  install(FILES ${_pkg}/icons/kelvane.svg DESTINATION ${_share}/icons/hicolor/scalable/apps COMPONENT gui)
  foreach(_size 16 22 24 32 48 64 128 256)
    install(FILES ${_pkg}/icons/kelvane-${_size}.png DESTINATION ${_share}/icons/hicolor/${_size}x${_size}/apps
            RENAME kelvane.png COMPONENT gui)
  endforeach()
  # The settings window opens itself again through pkexec; the action names
  # the program by the path this build installs it to. polkit reads actions
  # only from /usr/share, so only a /usr install can ask.
  set(KELVANE_GUI_FULLPATH ${CMAKE_INSTALL_FULL_BINDIR}/kelvane-gui)
  configure_file(${_pkg}/polkit/org.kelvane.kelvane-gui.policy.in ${_out}/org.kelvane.kelvane-gui.policy @ONLY)
  install(FILES ${_out}/org.kelvane.kelvane-gui.policy DESTINATION ${_share}/polkit-1/actions COMPONENT gui)
  install(FILES ${_out}/kelvane-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  install(FILES ${_pkg}/debian/copyright ${_out}/changelog.gz DESTINATION ${_share}/doc/kelvane-gui COMPONENT gui)
endif()

# The package's first changelog line carries its version; a version bump
# needs an entry there too.
file(STRINGS ${_pkg}/debian/changelog _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^kelvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry must be for version ${PROJECT_VERSION}, found: ${_first}")
endif()

# ---- Debian package (cpack -G DEB) ------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VENDOR "Kelvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvane developers <kelvane@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
# The unit lives outside the prefix (/lib); stage it like everything else.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_COMPONENTS_ALL monitor)
if(TARGET kelvane-gui)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_MONITOR_PACKAGE_NAME kelvane)
set(CPACK_DEBIAN_MONITOR_FILE_NAME DEB-DEFAULT)
# Linked libraries (libcurl4, libstdc++6, libc6) come from dpkg-shlibdeps;
# these are the programs and files it runs or reads.
set(CPACK_DEBIAN_MONITOR_PACKAGE_DEPENDS "smartmontools, ca-certificates")
# (CPack indents the lines after the summary.)
set(CPACK_DEBIAN_MONITOR_DESCRIPTION "disk health monitor with e-mail alerts
Kelvane checks the SMART data of every disk through smartctl at a set
interval and e-mails its owner when a disk starts to fail, runs hot or
wears out. It runs as the systemd service disk-monitor; setup_email writes
its first configuration to /etc/disk-monitor.
.
smartmontools, which it depends on, also brings its own daemon smartd,
enabled on install, which polls the same disks and mails root. To keep
only Kelvane: systemctl disable --now smartd (see README.md).")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME kelvane-gui)
set(CPACK_DEBIAN_GUI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION admin)
# Qt and the C++ runtime come from dpkg-shlibdeps. Without pkexec the
# settings window of an ordinary user opens to view only.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "kelvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_GUI_DESCRIPTION "desktop windows of the Kelvane disk monitor
The status window shows the state of the disk-monitor service and one row
per disk, the SMART details of each disk with trend charts, and exports a
report. The settings window edits the monitor's configuration; started by
an ordinary user it asks for an administrator's password through pkexec.")

set(CPACK_DEBIAN_MONITOR_PACKAGE_CONTROL_EXTRA
  ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${_pkg}/debian/postrm)

include(CPack)
