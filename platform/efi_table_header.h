// EFI_TABLE_HEADER, the 24-byte header in front of every UEFI and PI services table.
#pragma once

#include "platform/efi_types.h"

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
