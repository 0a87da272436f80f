// The six functions of the Susie import plug-in interface, and the W forms of the five that
// take a file name or give texts: the same functions with UTF-16 file names (memory input is
// unchanged) and UTF-16 information texts, whose length counts characters. Tavik.spi and
// Tavik.sph export them undecorated; the native build links them directly.
//
// The 64-bit interface has the same functions with pointer-wide lengths and user data
// (HostLength, HostUserData) and a record whose text handle is 8 bytes wide (PictureInfo).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "plugin/spi_types.h"

extern "C" {

std::int32_t SPI_CALL GetPluginInfo(std::int32_t infoNumber, char* buffer, std::int32_t length);
// `data` is a file handle (at most 0xFFFF) or the address of the file's first bytes.
std::int32_t SPI_CALL IsSupported(const char* fileName, std::uintptr_t data);
std::int32_t SPI_CALL GetPictureInfo(const char* source, tavik::HostLength length, std::uint32_t flags,
                                     tavik::PictureInfo* info);
std::int32_t SPI_CALL GetPicture(const char* source, tavik::HostLength length, std::uint32_t flags,
                                 tavik::platform::BlockHandle* infoSlot, tavik::platform::BlockHandle* bitsSlot,
                                 tavik::ProgressCallback progress, tavik::HostUserData userData);
std::int32_t SPI_CALL GetPreview(const char* source, tavik::HostLength length, std::uint32_t flags,
                                 tavik::platform::BlockHandle* infoSlot, tavik::platform::BlockHandle* bitsSlot,
                                 tavik::ProgressCallback progress, tavik::HostUserData userData);
std::int32_t SPI_CALL ConfigurationDlg(tavik::platform::WindowHandle parent, std::int32_t function);

std::int32_t SPI_CALL GetPluginInfoW(std::int32_t infoNumber, tavik::HostWideChar* buffer, std::int32_t length);
std::int32_t SPI_CALL IsSupportedW(const tavik::HostWideChar* fileName, std::uintptr_t data);
std::int32_t SPI_CALL GetPictureInfoW(const tavik::HostWideChar* source, tavik::HostLength length,
                                      std::uint32_t flags, tavik::PictureInfo* info);
std::int32_t SPI_CALL GetPictureW(const tavik::HostWideChar* source, tavik::HostLength length, std::uint32_t flags,
                                  tavik::platform::BlockHandle* infoSlot, tavik::platform::BlockHandle* bitsSlot,
                                  tavik::ProgressCallback progress, tavik::HostUserData userData);
std::int32_t SPI_CALL GetPreviewW(const tavik::HostWideChar* source, tavik::HostLength length, std::uint32_t flags,
                                  tavik::platform::BlockHandle* infoSlot, tavik::platform::BlockHandle* bitsSlot,
                                  tavik::ProgressCallback progress, tavik::HostUserData userData);

}  // extern "C"
