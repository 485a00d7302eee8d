// Setup settings that the settings provider owns: reads of their variables show the
// provider's current values, and successful writes are passed on to it.
#pragma once

#include "varstore/vendor/vendor_rules.h"

// The read rule, with GetVariable's arguments: reads the stored variable into the caller's
// buffer and lays every setting the provider answers over it. EFI_SUCCESS when at least one
// setting was laid over; EFI_UNSUPPORTED (the ordinary read answers, with *dataSize as the
// caller gave it) without a provider, when the stored read fails, or when no setting could
// be applied: a provider value of another size, or a field beyond the data read, leaves the
// stored bytes.
EFI_STATUS SetupOverrideGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                            UINT32* attributes, UINTN* dataSize, void* data);

// The write rule, after a SetVariable that ended with `status`: a successful write hands the
// provider each setting whose field lies within the written data. A setting the provider
// refuses with EFI_WRITE_PROTECTED is asked for again (the address cell preset to 0) and the
// answer ignored: the variable is written already and the status stays. Always
// EFI_UNSUPPORTED, so a post-hook after this one still sees the request.
EFI_STATUS SetupOverrideSetPost(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                                UINT32 attributes, UINTN dataSize, const void* data, EFI_STATUS status);
