// EFI_FIRMWARE_VOLUME2_PROTOCOL with the standard member order; the variable driver reads
// one raw section of the built-in defaults file through it.
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"

using EFI_SECTION_TYPE = UINT8;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

using EFI_FV_UNUSED = void*;
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer,
                                                UINTN* BufferSize, UINT32* AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_UNUSED GetVolumeAttributes;
  EFI_FV_UNUSED SetVolumeAttributes;
  EFI_FV_UNUSED ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_UNUSED WriteFile;
  EFI_FV_UNUSED GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_UNUSED GetInfo;
  EFI_FV_UNUSED SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
// The file of the firmware volume that holds the built-in defaults image.
inline constexpr EFI_GUID NVRAM_DEFAULTS_FILE_GUID = {
    0x9221315B, 0x30BB, 0x46B5, {0x81, 0x3E, 0x1B, 0x1B, 0xF4, 0x71, 0x2B, 0xD3}};
