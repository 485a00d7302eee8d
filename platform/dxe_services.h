// The DXE services table with the standard member order; the variable driver asks it for
// the memory-space descriptor of the flash that holds its areas.
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_table_header.h"

// The lowest byte, 0x44 ('D'), is stored first, so memory holds the text in reading order.
inline constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535F455844;  // "DXE_SERV"

// Numbered from 0 by position; the last entry, 7, is an upper bound and not a memory type.
enum EFI_GCD_MEMORY_TYPE : unsigned {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
};

// Filled in by GetMemorySpaceDescriptor in storage the caller provides, so its layout must match
// the firmware's byte for byte.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  // Four 8-byte fields put this at 32. It is 4 bytes wide and the compiler pads 4 more, so
  // ImageHandle starts at 40 and the whole takes 56.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32);
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

using EFI_DXE_SERVICE_UNUSED = void*;
using EFI_GET_MEMORY_SPACE_DESCRIPTOR = EFI_STATUS(EFIAPI*)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);

// Slots are found by offset, so the unused ones must stay in place and keep pointer size.
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_DXE_SERVICE_UNUSED AddMemorySpace;
  EFI_DXE_SERVICE_UNUSED AllocateMemorySpace;
  EFI_DXE_SERVICE_UNUSED FreeMemorySpace;
  EFI_DXE_SERVICE_UNUSED RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_DXE_SERVICE_UNUSED SetMemorySpaceAttributes;
  EFI_DXE_SERVICE_UNUSED GetMemorySpaceMap;
  EFI_DXE_SERVICE_UNUSED AddIoSpace;
  EFI_DXE_SERVICE_UNUSED AllocateIoSpace;
  EFI_DXE_SERVICE_UNUSED FreeIoSpace;
  EFI_DXE_SERVICE_UNUSED RemoveIoSpace;
  EFI_DXE_SERVICE_UNUSED GetIoSpaceDescriptor;
  EFI_DXE_SERVICE_UNUSED GetIoSpaceMap;
  EFI_DXE_SERVICE_UNUSED Dispatch;
  EFI_DXE_SERVICE_UNUSED Schedule;
  EFI_DXE_SERVICE_UNUSED Trust;
  EFI_DXE_SERVICE_UNUSED ProcessFirmwareVolume;
  EFI_DXE_SERVICE_UNUSED SetMemorySpaceCapabilities;
};
// Four slots precede it: 24 + 4 * 8 = 56.
static_assert(offsetof(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 56);

// Key under which the system configuration table lists the DXE services table.
inline constexpr EFI_GUID EFI_DXE_SERVICES_TABLE_GUID = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
