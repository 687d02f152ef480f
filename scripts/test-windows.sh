#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (build-mingw) and runs the
# cross-built tests and programs under Wine, headless.
# Usage: scripts/test-windows.sh   (after scripts/install-deps.sh --test)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-mingw

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_BUILD_BENCH=OFF

# Only what matters on Windows: the programs that need no libcurl and the
# tests of the portable layer, the storage reader and the wizard's rules.
tests=()
for f in tests/core/*_test.cpp tests/winsmart/*_test.cpp tests/setup_email/wizard_rules_test.cpp; do tests+=("$(basename "$f" .cpp)"); done
programs=(winsmart cdi_reader setup_email)
cmake --build "$build" -j2 --target "${programs[@]}" "${tests[@]}"

# A private Wine prefix, made once; no Mono or Gecko installers, no windows.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
fi
# Wine links the prefix's user folders (Desktop, Documents, ...) to the home
# folder; plain folders keep what the programs write inside the build tree.
while IFS= read -r -d '' link; do
  rm -f "$link" && mkdir -p "$link"
done < <(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 6 -type l -print0 2>/dev/null)

failed=0
for t in "${tests[@]}"; do
  exe=$(find "$build/tests" -name "$t.exe" -print -quit)
  echo "== wine $t.exe"
  if ! (cd "$(dirname "$exe")" && timeout 900 wine "$exe" </dev/null); then
    echo "FAILED: $t.exe"
    failed=1
  fi
done

# The storage reader as a user runs it: the listing must be a JSON array,
# and the diagnostic report must not wait for Enter when input is closed.
winsmart=$build/src/winsmart/winsmart.exe
echo "== wine winsmart.exe"
listing=$(timeout 300 wine "$winsmart" </dev/null) || listing="(exit status $?)"
printf '%s\n' "$listing"
if ! printf '%s' "$listing" | python3 -c 'import json,sys; assert isinstance(json.load(sys.stdin), list)'; then
  echo "FAILED: winsmart.exe listing is not a JSON array"
  failed=1
fi
echo "== wine winsmart.exe diag"
if ! timeout 300 wine "$winsmart" diag </dev/null; then
  echo "FAILED: winsmart.exe diag"
  failed=1
fi
echo
exit $failed
