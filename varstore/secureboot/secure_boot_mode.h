// The Secure Boot mode and the variables that report it: the start-up step that loads the
// mode and the VendorKeys flag, the mode changes a PK write causes, and the one-byte report
// variables ("SetupMode", "VendorKeys") they keep current.
#pragma once

#include "platform/efi_status.h"
#include "platform/signature_verifier.h"
#include "platform/smm_system_table.h"
#include "varstore/secureboot/secure_boot_state.h"

// Entry step 4: the mode from "DeploymentModeNv" (User without it), the VendorKeys flag from
// "VendorKeysNv" (1 without it), the settings cache, and the signature service bound into
// *verifier now or, through `notify`, once it is installed. Writes no variable and never
// fails the entry.
void SecureBootStartup(const SecureBootContext& context, const EFI_SMM_SYSTEM_TABLE2* smst,
                       const SIGNATURE_VERIFIER_PROTOCOL** verifier, EFI_SMM_NOTIFY_FN notify);

// Sets a one-byte report variable under EFI_GLOBAL_VARIABLE_GUID to `value`, creating it
// (BS, RT) when it is missing.
EFI_STATUS UpdateReadOnlyByte(const SecureBootContext& context, const CHAR16* name, UINT8 value);

// Writes "DeploymentModeNv" = newMode and, when the mode moves between the setup-like modes
// (Setup, Audit) and the others, "SetupMode". EFI_INVALID_PARAMETER, with nothing written,
// for a change this platform does not make; a failed write leaves the mode as it was.
EFI_STATUS SetSecureBootMode(const SecureBootContext& context, UINT32 newMode);
