// The entry point every UEFI and SMM driver image exports; the loader calls it once.
#pragma once

#include "platform/efi_status.h"
#include "platform/system_table.h"

using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
