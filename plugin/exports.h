// The six functions of the Susie import plug-in interface. Tavik.spi exports them undecorated;
// the native build links them directly.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "plugin/spi_types.h"

extern "C" {

std::int32_t SPI_CALL GetPluginInfo(std::int32_t infoNumber, char* buffer, std::int32_t length);
// `data` is a file handle (at most 0xFFFF) or the address of the file's first bytes.
std::int32_t SPI_CALL IsSupported(const char* fileName, std::uintptr_t data);
std::int32_t SPI_CALL GetPictureInfo(const char* source, std::int32_t length, std::uint32_t flags,
                                     tavik::PictureInfo* info);
std::int32_t SPI_CALL GetPicture(const char* source, std::int32_t length, std::uint32_t flags,
                                 tavik::platform::BlockHandle* infoSlot,
                                 tavik::platform::BlockHandle* bitsSlot,
                                 tavik::ProgressCallback progress, std::int32_t userData);
std::int32_t SPI_CALL GetPreview(const char* source, std::int32_t length, std::uint32_t flags,
                                 tavik::platform::BlockHandle* infoSlot,
                                 tavik::platform::BlockHandle* bitsSlot,
                                 tavik::ProgressCallback progress, std::int32_t userData);
std::int32_t SPI_CALL ConfigurationDlg(tavik::platform::WindowHandle parent, std::int32_t function);

}  // extern "C"
