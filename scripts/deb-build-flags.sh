# Sourced: the configuration of the build the Debian packages are made from
# (scripts/package-deb.sh), which the native test build of scripts/test.sh
# also uses, so that the packaged programs are the ones the tests ran:
# installed under /usr, Debian's hardening flags (PIE, full RELRO,
# bind-now, fortify, stack protector), setup_email without its Qt window.
# The flags that write the clone's folder into the objects are left out: the
# packaged programs are stripped and name no source file, and a folder on
# every command line would make each file a compiler-cache miss in another
# clone. Needs dpkg-dev (scripts/install-deps.sh --package).
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
deb_cmake_args=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  -DKELVANE_GUI=ON -DKELVANE_WIZARD_WINDOW=OFF
)
