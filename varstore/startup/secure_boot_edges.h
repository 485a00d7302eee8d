// Where the Secure Boot rules meet the driver's state: the five hooks of the hook lists, the
// two tests authenticated writes ask, the notification that binds a late signature service,
// and entry step 4. Each hands the rules the state they touch.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

// Entry step 4. Never fails the entry: without the signature service, authenticated writes
// are refused until it is installed.
void SecureBootEntryStep();

EFI_STATUS EFIAPI SecureBootEnableGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                          UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI SecureBootEnableSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                          UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI SecureBootSetupSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI SecureBootKeySetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                       UINTN DataSize, const void* Data);
EFI_STATUS EFIAPI ReadOnlyVariableSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                          UINTN DataSize, const void* Data);
