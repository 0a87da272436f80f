# The libraries the core links, as one target each whatever the build:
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
