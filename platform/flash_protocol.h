// The platform's flash-access protocol, as the variable driver relies on it.
//
// The protocol (found with SmmLocateProtocol under NVRAM_FLASH_PROTOCOL_GUID) begins with a
// function that stores the address of the flash interface in *Interface. The interface is
// a table of six functions; the fourth is never called. Flash addresses are the area
// addresses the start-up handoff names; any alignment and size are accepted.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

struct NVRAM_FLASH_INTERFACE;

using NVRAM_FLASH_GET_INTERFACE = EFI_STATUS(EFIAPI*)(NVRAM_FLASH_INTERFACE** Interface);

struct NVRAM_FLASH_PROTOCOL {
  NVRAM_FLASH_GET_INTERFACE GetInterface;
};

using NVRAM_FLASH_READ = EFI_STATUS(EFIAPI*)(UINTN Address, UINTN Size, void* Buffer);
using NVRAM_FLASH_ERASE = EFI_STATUS(EFIAPI*)(UINTN Address, UINTN Size);
using NVRAM_FLASH_WRITE = EFI_STATUS(EFIAPI*)(UINTN Address, UINTN Size, const void* Buffer);
using NVRAM_FLASH_UNUSED = EFI_STATUS(EFIAPI*)();
using NVRAM_FLASH_WRITE_ENABLE = EFI_STATUS(EFIAPI*)();
using NVRAM_FLASH_WRITE_DISABLE = EFI_STATUS(EFIAPI*)();

struct NVRAM_FLASH_INTERFACE {
  NVRAM_FLASH_READ FlashRead;
  NVRAM_FLASH_ERASE FlashErase;
  NVRAM_FLASH_WRITE FlashWrite;
  NVRAM_FLASH_UNUSED Reserved;
  NVRAM_FLASH_WRITE_ENABLE FlashWriteEnable;
  NVRAM_FLASH_WRITE_DISABLE FlashWriteDisable;
};
static_assert(sizeof(NVRAM_FLASH_INTERFACE) == 6 * sizeof(void*));
