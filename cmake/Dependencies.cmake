# The plugin's libraries as targets with the same names on both lanes:
#   mox_dep_ffmpeg  libavformat, libavcodec, libswscale, libswresample, libavutil
#   mox_dep_curl    libcurl
#   mox_dep_sfml    SFML System and Network
#   mox_dep_lodepng LodePNG
#   mox_dep_zydis   Zydis
#   mox_dep_json    nlohmann-json (header-only)
# MOX_PLUGIN_DEPS lists those the plugin itself links. On Linux the plugin opens FFmpeg and curl
# only when first used (src/Utils/LazyLibraries.cpp): it links mox_dep_lazy instead, their headers
# and the names of their files.
# The Linux lane takes Debian's i386 packages (scripts/setup.sh installs them);
# the Windows lane takes the static libraries that scripts/build-windows-deps.sh
# cross-builds into a prefix outside the repository.

find_package(PkgConfig REQUIRED)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  if(DEFINED ENV{MOX_CACHE})
    set(mox_default_prefix "$ENV{MOX_CACHE}/win32-prefix")
  else()
    set(mox_default_prefix "/var/cache/mox/win32-prefix")
  endif()
  set(MOX_WINDOWS_PREFIX "${mox_default_prefix}" CACHE PATH
    "Prefix with the cross-built static libraries (scripts/build-windows-deps.sh)")
  if(NOT EXISTS "${MOX_WINDOWS_PREFIX}/.stamps/ffmpeg")
    message(FATAL_ERROR "No cross-built libraries in ${MOX_WINDOWS_PREFIX}: run scripts/build-windows-deps.sh (as root) first")
  endif()

  # One imported static library per archive; its INTERFACE_LINK_LIBRARIES name
  # what it needs, so that CMake orders the archives for the single-pass
  # static link (a library before the ones it uses).
  function(mox_windows_library name archive)
    set(path "${MOX_WINDOWS_PREFIX}/lib/${archive}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${path} is missing: run scripts/build-windows-deps.sh again")
    endif()
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${path}"
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endfunction()

  # Every archive here is static; linking the C and C++ runtimes statically
  # too is what keeps the result free of mingw DLLs. Half-static linking
  # (-static-libgcc -static-libstdc++) fails: x265 pulls in libstdc++ a second time.
  add_library(mox_dep_static_runtime INTERFACE)
  target_link_options(mox_dep_static_runtime INTERFACE -static)

  mox_windows_library(mox_win_ogg libogg.a)
  mox_windows_library(mox_win_vorbis libvorbis.a mox_win_ogg)
  mox_windows_library(mox_win_vorbisenc libvorbisenc.a mox_win_vorbis)
  mox_windows_library(mox_win_opus libopus.a)
  mox_windows_library(mox_win_vpx libvpx.a pthread)
  mox_windows_library(mox_win_x264 libx264.a)
  mox_windows_library(mox_win_x265 libx265.a stdc++)
  mox_windows_library(mox_win_avutil libavutil.a bcrypt user32)
  mox_windows_library(mox_win_swresample libswresample.a mox_win_avutil)
  mox_windows_library(mox_win_swscale libswscale.a mox_win_avutil)
  mox_windows_library(mox_win_avcodec libavcodec.a
    mox_win_avutil mox_win_vpx mox_win_opus mox_win_vorbisenc mox_win_x264 mox_win_x265 ole32 user32)
  mox_windows_library(mox_win_avformat libavformat.a mox_win_avcodec mox_win_avutil)
  mox_windows_library(mox_win_curl libcurl.a ws2_32 crypt32 bcrypt advapi32)
  mox_windows_library(mox_win_sfml_system libsfml-system-s.a winmm)
  mox_windows_library(mox_win_sfml_network libsfml-network-s.a mox_win_sfml_system ws2_32)
  mox_windows_library(mox_win_lodepng liblodepng.a)
  mox_windows_library(mox_win_zydis libZydis.a)

  set(mox_win_include "${MOX_WINDOWS_PREFIX}/include")
  foreach(dep ffmpeg curl sfml lodepng zydis)
    add_library(mox_dep_${dep} INTERFACE)
    target_include_directories(mox_dep_${dep} SYSTEM INTERFACE "${mox_win_include}")
    target_link_libraries(mox_dep_${dep} INTERFACE mox_dep_static_runtime)
  endforeach()
  target_link_libraries(mox_dep_ffmpeg INTERFACE
    mox_win_avformat mox_win_avcodec mox_win_swscale mox_win_swresample mox_win_avutil)
  target_link_libraries(mox_dep_curl INTERFACE mox_win_curl)
  target_compile_definitions(mox_dep_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(mox_dep_sfml INTERFACE mox_win_sfml_network mox_win_sfml_system)
  target_compile_definitions(mox_dep_sfml INTERFACE SFML_STATIC)
  target_link_libraries(mox_dep_lodepng INTERFACE mox_win_lodepng)
  target_link_libraries(mox_dep_zydis INTERFACE mox_win_zydis)
  target_compile_definitions(mox_dep_zydis INTERFACE ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD)
  set(MOX_PLUGIN_DEPS ffmpeg curl sfml lodepng json)

  # nlohmann-json is header-only and the same on both lanes; its headers are
  # copied out of /usr/include because that folder must never be searched
  # when compiling for Windows.
  find_path(MOX_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT MOX_JSON_INCLUDE)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup.sh)")
  endif()
  set(mox_json_copy "${CMAKE_BINARY_DIR}/mox-deps/include")
  file(COPY "${MOX_JSON_INCLUDE}/nlohmann" DESTINATION "${mox_json_copy}")
  add_library(mox_dep_json INTERFACE)
  target_include_directories(mox_dep_json SYSTEM INTERFACE "${mox_json_copy}")
else()
  pkg_check_modules(MOX_FFMPEG REQUIRED IMPORTED_TARGET
    libavformat>=59 libavcodec>=59 libswscale>=6 libswresample>=4 libavutil>=57)
  pkg_check_modules(MOX_CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(MOX_SFML REQUIRED IMPORTED_TARGET sfml-network>=2.5 sfml-system>=2.5)

  add_library(mox_dep_ffmpeg INTERFACE)
  target_link_libraries(mox_dep_ffmpeg INTERFACE PkgConfig::MOX_FFMPEG)
  add_library(mox_dep_curl INTERFACE)
  target_link_libraries(mox_dep_curl INTERFACE PkgConfig::MOX_CURL)
  add_library(mox_dep_sfml INTERFACE)
  target_link_libraries(mox_dep_sfml INTERFACE PkgConfig::MOX_SFML)

  set(mox_lazy_dir "${CMAKE_BINARY_DIR}/mox-deps/lazy")
  function(mox_library_files out)
    set(files)
    foreach(path ${ARGN})
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
      string(REGEX MATCH "SONAME +([^\n]+)" found "${dump}")
      if(failed OR NOT found)
        message(FATAL_ERROR "no SONAME in ${path}")
      endif()
      list(APPEND files "\"${CMAKE_MATCH_1}\"")
    endforeach()
    list(JOIN files ", " joined)
    set(${out} "${joined}" PARENT_SCOPE)
  endfunction()
  mox_library_files(MOX_FFMPEG_FILES ${MOX_FFMPEG_LINK_LIBRARIES})
  mox_library_files(MOX_CURL_FILES ${MOX_CURL_LINK_LIBRARIES})
  file(CONFIGURE OUTPUT "${mox_lazy_dir}/LazyLibraryFiles.hpp" CONTENT [[
#pragma once
// Written by CMake: the files of the libraries the plugin opens when first used.
namespace LazyLibraries {
constexpr const char* ffmpegFiles[] = {@MOX_FFMPEG_FILES@};
constexpr const char* curlFiles[] = {@MOX_CURL_FILES@};
} // namespace LazyLibraries
]] @ONLY)
  add_library(mox_dep_lazy INTERFACE)
  target_include_directories(mox_dep_lazy SYSTEM INTERFACE
    ${MOX_FFMPEG_INCLUDE_DIRS} ${MOX_CURL_INCLUDE_DIRS} "${mox_lazy_dir}")
  set(MOX_PLUGIN_DEPS lazy sfml lodepng json)

  # Debian's liblodepng-dev carries the shared library and header, no
  # pkg-config file.
  find_library(MOX_LODEPNG_LIBRARY lodepng)
  find_path(MOX_LODEPNG_INCLUDE lodepng.h)
  if(NOT MOX_LODEPNG_LIBRARY OR NOT MOX_LODEPNG_INCLUDE)
    message(FATAL_ERROR "LodePNG not found: install liblodepng-dev:i386 (scripts/setup.sh)")
  endif()
  add_library(mox_dep_lodepng INTERFACE)
  target_link_libraries(mox_dep_lodepng INTERFACE "${MOX_LODEPNG_LIBRARY}")
  target_include_directories(mox_dep_lodepng SYSTEM INTERFACE "${MOX_LODEPNG_INCLUDE}")

  find_package(zydis 4 CONFIG REQUIRED)
  add_library(mox_dep_zydis INTERFACE)
  target_link_libraries(mox_dep_zydis INTERFACE Zydis::Zydis)

  find_package(nlohmann_json 3 CONFIG REQUIRED)
  add_library(mox_dep_json INTERFACE)
  target_link_libraries(mox_dep_json INTERFACE nlohmann_json::nlohmann_json)
endif()
