// EFI_SMM_ACCESS2_PROTOCOL: the SMRAM ranges of the machine.
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"

// Describes SMRAM ranges and the protocol that reports them. GetCapabilities fills an array of
// descriptors, with SmramMapSize counted in bytes and not in entries. Dividing by the 32-byte
// descriptor size gives the count, so 96 bytes hold three ranges.
struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMM_ACCESS2_PROTOCOL;

using EFI_SMM_OPEN2 = EFI_STATUS(EFIAPI*)(EFI_SMM_ACCESS2_PROTOCOL* This);
using EFI_SMM_CLOSE2 = EFI_STATUS(EFIAPI*)(EFI_SMM_ACCESS2_PROTOCOL* This);
using EFI_SMM_LOCK2 = EFI_STATUS(EFIAPI*)(EFI_SMM_ACCESS2_PROTOCOL* This);
using EFI_SMM_CAPABILITIES2 = EFI_STATUS(EFIAPI*)(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                                  EFI_SMRAM_DESCRIPTOR* SmramMap);

struct EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_CLOSE2 Close;
  EFI_SMM_LOCK2 Lock;
  // SmramMapSize goes both ways: the caller passes its buffer size, and a buffer that is too small
  // gets the needed size back.
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(offsetof(EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 24);

inline constexpr EFI_GUID EFI_SMM_ACCESS2_PROTOCOL_GUID = {
    0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
