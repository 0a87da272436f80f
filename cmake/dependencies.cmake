# The libraries the core links, as one target each whatever the build:
# tavik_native_library(TARGET HEADER LIBRARY PACKAGE): TARGET as the system's library of that
# name, found with its header, or a stop that names the Debian package to install.
function(tavik_native_library target header library package)
  find_path(${target}_include ${header})
  find_library(${target}_library ${library})
  if(NOT ${target}_include OR NOT ${target}_library)
    message(FATAL_ERROR "${library} was not found: install Debian's ${package} (scripts/bootstrap.sh does)")
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${target}_include})
  target_link_libraries(${target} INTERFACE ${${target}_library})
endfunction()

#   tavik_zlib   zlib: Debian's zlib1g-dev natively; for the Windows DLL the static libz.a of
#                Debian's libz-mingw-w64-dev, found in the cross toolchain's root.
add_library(tavik_zlib INTERFACE)
if(WIN32)
  # CMAKE_FIND_ROOT_PATH (the toolchain file) confines both searches to the toolchain's root.
  find_path(TAVIK_MINGW_ZLIB_INCLUDE zlib.h)
  find_library(TAVIK_MINGW_ZLIB_LIBRARY NAMES libz.a)
  if(NOT TAVIK_MINGW_ZLIB_INCLUDE OR NOT TAVIK_MINGW_ZLIB_LIBRARY)
    message(FATAL_ERROR "zlib for ${CMAKE_CXX_COMPILER} was not found under ${CMAKE_FIND_ROOT_PATH}: "
      "install Debian's libz-mingw-w64-dev (scripts/bootstrap.sh does)")
  endif()
  target_include_directories(tavik_zlib SYSTEM INTERFACE ${TAVIK_MINGW_ZLIB_INCLUDE})
  target_link_libraries(tavik_zlib INTERFACE ${TAVIK_MINGW_ZLIB_LIBRARY})
else()
  find_package(ZLIB)
  if(NOT ZLIB_FOUND)
    message(FATAL_ERROR "zlib was not found: install Debian's zlib1g-dev (scripts/bootstrap.sh does)")
  endif()
  target_link_libraries(tavik_zlib INTERFACE ZLIB::ZLIB)
endif()

#   tavik_libdeflate   libdeflate's decompressor, for the whole-stream inflate path, and its
#                      CRC-32 and Adler-32: Debian's
#                      libdeflate-dev natively; for the Windows DLLs, Debian has no mingw build,
#                      so its decompressor is compiled here, static, from Debian's own source
#                      package, which scripts/bootstrap.sh fetches into build/sources/libdeflate.
if(WIN32)
  set(TAVIK_LIBDEFLATE_SOURCE ${CMAKE_SOURCE_DIR}/build/sources/libdeflate CACHE PATH
    "Debian's source package of libdeflate, unpacked")
  if(NOT EXISTS ${TAVIK_LIBDEFLATE_SOURCE}/libdeflate.h)
    message(FATAL_ERROR "libdeflate's source is missing at ${TAVIK_LIBDEFLATE_SOURCE}: "
      "scripts/bootstrap.sh fetches it (apt-get source libdeflate)")
  endif()
  add_library(tavik_libdeflate STATIC
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/deflate_decompress.c
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/zlib_decompress.c
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/adler32.c
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/crc32.c
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/utils.c
    ${TAVIK_LIBDEFLATE_SOURCE}/lib/x86/cpu_features.c)
  target_include_directories(tavik_libdeflate SYSTEM PUBLIC ${TAVIK_LIBDEFLATE_SOURCE})
  # As its own Makefile builds it; its routines for newer instruction sets are chosen at run time.
  target_compile_definitions(tavik_libdeflate PRIVATE BUILDING_LIBDEFLATE)
  target_compile_options(tavik_libdeflate PRIVATE -O2 -std=c99 -w)
else()
  tavik_native_library(tavik_libdeflate libdeflate.h deflate libdeflate-dev)
endif()

#   tavik_lcms2   Little CMS 2, the colour engine's library (colour/ alone includes it): Debian's
#                 liblcms2-dev natively; for the Windows DLLs, which Debian does not build it for,
#                 compiled here, static, from Debian's own source package, which
#                 scripts/bootstrap.sh fetches into build/sources/lcms2. Its memory comes from
#                 the module heap through a context of ours (colour/lcms_context.h).
if(WIN32)
  set(TAVIK_LCMS2_SOURCE ${CMAKE_SOURCE_DIR}/build/sources/lcms2 CACHE PATH
    "Debian's source package of Little CMS 2, unpacked")
  if(NOT EXISTS ${TAVIK_LCMS2_SOURCE}/include/lcms2.h)
    message(FATAL_ERROR "Little CMS's source is missing at ${TAVIK_LCMS2_SOURCE}: "
      "scripts/bootstrap.sh fetches it (apt-get source lcms2)")
  endif()
  file(GLOB TAVIK_LCMS2_SOURCES ${TAVIK_LCMS2_SOURCE}/src/*.c)
  add_library(tavik_lcms2 STATIC ${TAVIK_LCMS2_SOURCES})
  target_include_directories(tavik_lcms2 SYSTEM PUBLIC ${TAVIK_LCMS2_SOURCE}/include)
  # As its own build compiles it, with the baseline of the DLL it goes into (no SSE in the
  # 32-bit one).
  target_compile_options(tavik_lcms2 PRIVATE -O2 -std=c99 -w ${TAVIK_BASELINE_FLAGS})
else()
  tavik_native_library(tavik_lcms2 lcms2.h lcms2 liblcms2-dev)
endif()
