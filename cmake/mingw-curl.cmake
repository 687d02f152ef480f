# libcurl for the Windows cross build. Debian ships none for MinGW, so
# scripts/build-curl-mingw.sh builds a static one (Schannel, SMTP/SMTPS only)
# from Debian's curl source package, once per machine and version, into
# ~/.cache/kelvane; this file runs it at configure time and makes the
# result the target CURL::libcurl.
#   -DKELVANE_MINGW_CURL=OFF   leave the monitor out instead
#   -DKELVANE_MINGW_CURL_DIR=… use a libcurl built elsewhere (include/, lib/)
option(KELVANE_MINGW_CURL "Build libcurl for the Windows cross build from Debian's source" ON)
set(KELVANE_MINGW_CURL_DIR "" CACHE PATH "A prebuilt static libcurl for MinGW (include/ and lib/libcurl.a)")

if(KELVANE_MINGW_CURL AND NOT TARGET CURL::libcurl)
  set(_curl_dir ${KELVANE_MINGW_CURL_DIR})
  if(NOT _curl_dir)
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-curl-mingw.sh ${CMAKE_BINARY_DIR}/curl-mingw
      OUTPUT_VARIABLE _curl_out
      ERROR_VARIABLE _curl_log
      RESULT_VARIABLE _curl_rc)
    string(STRIP "${_curl_log}" _curl_log)
    if(_curl_log)
      message(STATUS "${_curl_log}")
    endif()
    if(_curl_rc EQUAL 0)
      string(STRIP "${_curl_out}" _curl_out)
      string(REGEX REPLACE ".*\n" "" _curl_dir "${_curl_out}")
    else()
      message(WARNING "libcurl for Windows could not be built (see above)")
    endif()
  endif()
  if(_curl_dir AND EXISTS ${_curl_dir}/lib/libcurl.a)
    set(_curl_version "unknown")
    if(EXISTS ${_curl_dir}/VERSION)
      file(STRINGS ${_curl_dir}/VERSION _curl_version LIMIT_COUNT 1)
    endif()
    message(STATUS "libcurl for Windows: curl ${_curl_version} (Schannel, SMTP/SMTPS), ${_curl_dir}")
    add_library(CURL::libcurl STATIC IMPORTED)
    set_target_properties(CURL::libcurl PROPERTIES
      IMPORTED_LOCATION ${_curl_dir}/lib/libcurl.a
      INTERFACE_INCLUDE_DIRECTORIES ${_curl_dir}/include
      INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
      # what a static Schannel libcurl needs from Windows
      INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;winmm")
    set(CURL_FOUND TRUE)
    set(CURL_VERSION_STRING ${_curl_version})
  endif()
endif()
