# The one place that decides whether the Mmx family of row and pass routines (the SIMD forms that
# bit 0 of UseMmx selects; SSE2 instructions) is built, and with which flags.
#
#   TAVIK_MMX             ON for x86 targets: the *_mmx.cpp sources are compiled and the core
#                         sees TAVIK_MMX_ROUTINES=1; elsewhere they are left out and the
#                         selection takes the integer twins, which give the same bytes.
#   TAVIK_BASELINE_FLAGS  the flags of every other file of the core and the platform layer.
#
# 32-bit x86 targets run on any i686: only the *_mmx.cpp files may use SSE2, and the selection
# calls them only when UseMmx asks for them. x86-64 has SSE2 in its baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(TAVIK_MMX ON)
  set(TAVIK_BASELINE_FLAGS)
  set(TAVIK_MMX_FLAGS)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(TAVIK_MMX ON)
  set(TAVIK_BASELINE_FLAGS -march=i686 -mno-sse -mno-mmx)
  set(TAVIK_MMX_FLAGS -msse -msse2)
else()
  set(TAVIK_MMX OFF)
  set(TAVIK_BASELINE_FLAGS)
  set(TAVIK_MMX_FLAGS)
endif()

# tavik_choose_mmx_sources(SOURCES_VARIABLE): drops the *_mmx.cpp files from the list where the
# family is not built, and gives them their flags where it is.
function(tavik_choose_mmx_sources sources_variable)
  set(sources ${${sources_variable}})
  set(mmx_sources ${sources})
  list(FILTER mmx_sources INCLUDE REGEX "_mmx\\.cpp$")
  if(NOT TAVIK_MMX)
    list(REMOVE_ITEM sources ${mmx_sources})
  elseif(mmx_sources AND TAVIK_MMX_FLAGS)
    # The baseline flags come first on the command line; these override them.
    set_source_files_properties(${mmx_sources} PROPERTIES COMPILE_OPTIONS "${TAVIK_MMX_FLAGS}")
  endif()
  set(${sources_variable} ${sources} PARENT_SCOPE)
endfunction()
