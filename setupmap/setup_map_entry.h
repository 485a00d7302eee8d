// The module entry of SetupMapSmm, called once by the SMM core after the image is loaded.
#pragma once

#include "platform/efi_status.h"
#include "platform/system_table.h"

// Finds the SMM services table through EFI_SMM_BASE2_PROTOCOL and installs
// SetupFieldMapProtocol on a new handle. A failure to find the services table is returned
// and leaves the protocol uninstalled; otherwise the answer is EFI_SUCCESS.
EFI_STATUS EFIAPI SetupMapSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
