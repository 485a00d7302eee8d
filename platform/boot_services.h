// EFI_BOOT_SERVICES with the standard member order. The drivers call only a few members;
// the others are placeholders of pointer size, so every offset holds.
#pragma once

#include <cstddef>

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_table_header.h"
#include "platform/memory_types.h"

// Stored little-endian, the lowest byte 0x42 ('B') comes first, so the text reads forwards in
// memory.
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42;  // "BOOTSERV"

// Values follow from the order: 0, 1 and 2. They cross the firmware interface as numbers, so a new
// entry in between would change what a caller asks for.
enum EFI_LOCATE_SEARCH_TYPE : unsigned { AllHandles, ByRegisterNotify, ByProtocol };

using EFI_BOOT_SERVICE_UNUSED = void*;
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(void* Buffer);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI*)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                                     void* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, void* Registration, void** Interface);

// Position is the contract here: a slot's offset is 24 header bytes plus 8 times its index. Never
// remove or reorder a slot, even an unused one, since calls through the later slots would land in
// the wrong service. Placeholders are plain void pointers, so calling one by mistake does not
// compile.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_BOOT_SERVICE_UNUSED RaiseTPL;
  EFI_BOOT_SERVICE_UNUSED RestoreTPL;
  EFI_BOOT_SERVICE_UNUSED AllocatePages;
  EFI_BOOT_SERVICE_UNUSED FreePages;
  EFI_BOOT_SERVICE_UNUSED GetMemoryMap;
  // Slot 5 counting from 0, so 24 + 5 * 8 = 64, the 0x40 asserted below.
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_BOOT_SERVICE_UNUSED CreateEvent;
  EFI_BOOT_SERVICE_UNUSED SetTimer;
  EFI_BOOT_SERVICE_UNUSED WaitForEvent;
  EFI_BOOT_SERVICE_UNUSED SignalEvent;
  EFI_BOOT_SERVICE_UNUSED CloseEvent;
  EFI_BOOT_SERVICE_UNUSED CheckEvent;
  EFI_BOOT_SERVICE_UNUSED InstallProtocolInterface;
  EFI_BOOT_SERVICE_UNUSED ReinstallProtocolInterface;
  EFI_BOOT_SERVICE_UNUSED UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds slot 17; without it every later member would sit 8 bytes too low.
  EFI_BOOT_SERVICE_UNUSED Reserved;
  EFI_BOOT_SERVICE_UNUSED RegisterProtocolNotify;
  EFI_BOOT_SERVICE_UNUSED LocateHandle;
  EFI_BOOT_SERVICE_UNUSED LocateDevicePath;
  EFI_BOOT_SERVICE_UNUSED InstallConfigurationTable;
  EFI_BOOT_SERVICE_UNUSED LoadImage;
  EFI_BOOT_SERVICE_UNUSED StartImage;
  EFI_BOOT_SERVICE_UNUSED Exit;
  EFI_BOOT_SERVICE_UNUSED UnloadImage;
  EFI_BOOT_SERVICE_UNUSED ExitBootServices;
  EFI_BOOT_SERVICE_UNUSED GetNextMonotonicCount;
  EFI_BOOT_SERVICE_UNUSED Stall;
  EFI_BOOT_SERVICE_UNUSED SetWatchdogTimer;
  EFI_BOOT_SERVICE_UNUSED ConnectController;
  EFI_BOOT_SERVICE_UNUSED DisconnectController;
  EFI_BOOT_SERVICE_UNUSED OpenProtocol;
  EFI_BOOT_SERVICE_UNUSED CloseProtocol;
  EFI_BOOT_SERVICE_UNUSED OpenProtocolInformation;
  EFI_BOOT_SERVICE_UNUSED ProtocolsPerHandle;
  // The array returned in Buffer is allocated for the caller, who gives it back with FreePool.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_BOOT_SERVICE_UNUSED InstallMultipleProtocolInterfaces;
  EFI_BOOT_SERVICE_UNUSED UninstallMultipleProtocolInterfaces;
  EFI_BOOT_SERVICE_UNUSED CalculateCrc32;
  EFI_BOOT_SERVICE_UNUSED CopyMem;
  EFI_BOOT_SERVICE_UNUSED SetMem;
  EFI_BOOT_SERVICE_UNUSED CreateEventEx;
};
// The callable members are pinned one by one, while the size check catches a slot added or lost
// after the last of them: 24 + 44 * 8 = 376, or 0x178. Two swapped placeholders would pass, as
// their types are the same. When a placeholder gets a real signature, add its offset here.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);
