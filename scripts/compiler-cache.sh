# Sourced by the build scripts: compiles through ccache when it is there,
# with the cache kept outside the clone between runs and shared by clones in
# any folder. Sets nothing when ccache is missing (the build is the same,
# only slower). A hit is the compiler's own output for the same input: the
# cache makes a run faster, it never skips a build or a test.
# Usage: . scripts/compiler-cache.sh   (from the clone's root)
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/ccache}
  # Paths under the clone are hashed relative to it, and the working folder
  # is left out of the hash: a clone in another folder hits the same objects.
  CCACHE_BASEDIR=$(pwd -P)
  export CCACHE_BASEDIR CCACHE_NOHASHDIR=1
  # The precompiled headers (GoogleTest, the JSON library) stay cacheable.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Read by CMake when it configures a build folder for the first time (also
  # the cross build of scripts/test-windows.sh).
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
