// The Secure Boot rules behind the five hooks of the GetVariable and SetVariable hook lists.
// Each takes the service call's arguments and answers EFI_UNSUPPORTED for a call that is
// not its own, so the next hook (and then the store) is asked; any other status is the
// answer of the call.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/secureboot/secure_boot_state.h"

// "SecureBootEnable" read with room for exactly one byte answers "SecureBoot".
EFI_STATUS SecureBootEnableGet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data);

// "SecureBootEnable" written with one byte sets bit 0 of byte 0 of "SecureBootSetup",
// which keeps its other bytes and its attributes. It passes the guard of "SecureBootSetup".
EFI_STATUS SecureBootEnableSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32 attributes, UINTN dataSize, const void* data);

// Whether "SecureBootSetup" may be changed now: EFI_UNSUPPORTED (go on) with bit 2 of CMOS
// register 0x78 set, or before the end of boot with access granted; EFI_WRITE_PROTECTED
// otherwise.
EFI_STATUS SecureBootSetupGuard(const SecureBootContext& context);
EFI_STATUS SecureBootSetupSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                              UINT32 attributes, UINTN dataSize, const void* data);

// PK, KEK, the signature databases and the OS-recovery variables: the write itself (verified
// inside the store change), then the VendorKeys and mode changes it causes.
EFI_STATUS SecureBootKeySet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                            UINT32 attributes, UINTN dataSize, const void* data);

// The read-only Secure Boot variables may be created once, before the end of boot, and never
// changed or deleted through SetVariable.
EFI_STATUS ReadOnlyVariableSet(const SecureBootContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32 attributes, UINTN dataSize, const void* data);
