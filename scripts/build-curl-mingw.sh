#!/usr/bin/env bash
# Builds a static libcurl for 64-bit Windows (MinGW-w64) from Debian's own
# curl source package, with the Schannel TLS backend and SMTP/SMTPS only.
#
# Usage: scripts/build-curl-mingw.sh WORK_DIR
#   WORK_DIR holds the download and the build (a folder of the build tree).
#   The result is kept outside the clone, in
#   ${KELVANE_CACHE_DIR:-~/.cache/kelvane}/curl-mingw-VERSION-KEY, KEY being
#   a hash of this script, its options, the compiler and the patches, and is
#   reused from any clone while it is there. The last line of standard output
#   is that folder (include/ and lib/libcurl.a).
#
# The machine's apt sources are never touched: apt gets a sources list, a
# lists folder and a cache of its own (kept beside the result, so a new clone
# only asks whether the index changed), and checks the downloaded source
# against the archive's signed index as usual.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: build-curl-mingw.sh WORK_DIR}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cache_root=${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane}
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix

# Everything that changes the library goes into the cache key.
options=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DENABLE_UNICODE=ON
  -DCURL_DISABLE_HTTP=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_PROXY=ON -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TFTP=ON
  -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_GOPHER=ON
  -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_SMB=ON -DCMAKE_BUILD_TYPE=Release
)
# Small MinGW fixes for a curl version that needs them, applied in name order.
shopt -s nullglob
patches=("$here"/../cmake/curl-patches/*.patch)
key_text="$(sha256sum <"$here/build-curl-mingw.sh") ${options[*]} $($cc -dumpfullversion 2>/dev/null || $cc -dumpversion)"
if ((${#patches[@]})); then key_text+=" $(cat "${patches[@]}" | sha256sum)"; fi
opt_hash=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)

# Private apt: deb-src entries for the archive of this Debian release.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
apt_dir=$cache_root/apt-curl-source
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# One apt at a time in it, however many builds configure at once.
exec {apt_lock}>"$apt_dir/lock"
flock "$apt_lock"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Dir::State::status=/dev/null
  -o Debug::NoLocking=true)
# As root apt would hand the download to its _apt user, who cannot write here.
if [[ $(id -u) -eq 0 ]]; then apt_opts+=(-o APT::Sandbox::User=root); fi

newest_cached() {  # the newest cached build with this key, when offline
  ls -d "$cache_root"/curl-mingw-*-"$opt_hash" 2>/dev/null | sort -V | tail -1
}

version=""
if apt-get "${apt_opts[@]}" -qq update >"$work/apt-update.log" 2>&1; then
  version=$(apt-cache "${apt_opts[@]}" showsrc curl 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)
fi
flock -u "$apt_lock"
if [[ -z $version ]]; then
  cached=$(newest_cached)
  if [[ -n $cached ]]; then
    echo "curl source index unreachable (see $work/apt-update.log); using the cached build $cached" >&2
    echo "libcurl for Windows: curl $(cat "$cached/VERSION") (cached, offline)" >&2
    echo "$cached"
    exit 0
  fi
  echo "cannot read Debian's curl source index; see $work/apt-update.log" >&2
  exit 1
fi

prefix=$cache_root/curl-mingw-$version-$opt_hash
if [[ -f $prefix/lib/libcurl.a && -f $prefix/VERSION ]]; then
  echo "libcurl for Windows: curl $version from Debian's source (cached in $prefix)" >&2
  echo "$prefix"
  exit 0
fi

echo "libcurl for Windows: building curl $version from Debian's source into $prefix" >&2
started=$SECONDS
dl=$work/download
rm -rf "$dl" "$work/src" "$work/build"
mkdir -p "$dl"
flock "$apt_lock"
(cd "$dl" && apt-get "${apt_opts[@]}" -qq source --download-only "curl=$version" >&2)
flock -u "$apt_lock"
# Unpacking applies Debian's patches (its security fixes among them).
# apt has checked the files against the archive's signed index.
dpkg-source --no-check -x "$dl"/curl_*.dsc "$work/src" >"$work/dpkg-source.log" 2>&1 ||
  { cat "$work/dpkg-source.log" >&2; exit 1; }
for p in "${patches[@]}"; do
  patch -d "$work/src" -p1 <"$p" >&2
done

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
staging=$prefix.tmp-$$
rm -rf "$staging"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_INSTALL_PREFIX="$staging" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"${KELVANE_JOBS:-2}" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 1; }
echo "$version" >"$staging/VERSION"
printf '%s\n' "${options[@]}" >"$staging/OPTIONS"
# Another build may have finished meanwhile; either result is the same.
mkdir -p "$cache_root"
if [[ -e $prefix ]]; then rm -rf "$staging"; else mv "$staging" "$prefix"; fi
echo "libcurl for Windows: curl $version built in $((SECONDS - started)) s" >&2
echo "$prefix"
