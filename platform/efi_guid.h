// EFI_GUID in its standard byte order, and the compare helpers the drivers use.
#pragma once

#include "platform/efi_types.h"
#include "platform/memory.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

inline constexpr std::size_t EFI_GUID_SIZE = 16;

// GUIDs inside records are plain bytes at any alignment, so every compare works on bytes.
inline bool GuidEqualBytes(const void* a, const void* b) { return MemCompare(a, b, EFI_GUID_SIZE) == 0; }

inline bool GuidEqual(const EFI_GUID* a, const EFI_GUID* b) { return GuidEqualBytes(a, b); }
