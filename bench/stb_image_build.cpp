// stb_image's PNG decoder, built here so that its allocations go through the heap meter.
#include "bench/heap_meter.h"

#define STBI_MALLOC(bytes) tavik::bench::MeteredMalloc(bytes)
#define STBI_REALLOC(block, bytes) tavik::bench::MeteredRealloc(block, bytes)
#define STBI_FREE(block) tavik::bench::MeteredFree(block)
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
