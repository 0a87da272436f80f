# The file names of the plug-in and of its settings dialog library, for the build's pointer
# width. A 64-bit viewer loads 64-bit plug-ins with the extension .sph; its dialog library has a
# name of its own, so that both builds and both libraries can sit in one viewer folder.
#   TAVIK_PLUGIN_SUFFIX  .spi or .sph
#   TAVIK_PLUGIN_FILE    Tavik.spi or Tavik.sph
#   TAVIK_DIALOG_NAME    Kestrune or Kestrune64
#   TAVIK_DIALOG_FILE    Kestrune.DLL or Kestrune64.DLL
# The generated header tavik_version.h gives them to the code and the resources, the generated
# module-definition files to the linker.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAVIK_PLUGIN_SUFFIX .sph)
  set(TAVIK_DIALOG_NAME Kestrune64)
else()
  set(TAVIK_PLUGIN_SUFFIX .spi)
  set(TAVIK_DIALOG_NAME Kestrune)
endif()
set(TAVIK_PLUGIN_FILE Tavik${TAVIK_PLUGIN_SUFFIX})
set(TAVIK_DIALOG_FILE ${TAVIK_DIALOG_NAME}.DLL)

configure_file(${CMAKE_SOURCE_DIR}/plugin/version.h.in ${CMAKE_BINARY_DIR}/generated/tavik_version.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/plugin/Tavik.def.in ${CMAKE_BINARY_DIR}/generated/Tavik.def @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/dialog/Kestrune.def.in ${CMAKE_BINARY_DIR}/generated/Kestrune.def @ONLY)
