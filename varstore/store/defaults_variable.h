// The two variables of the live store whose data are whole store images: the standard and
// the manufacturing defaults.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_types.h"

// true for "StdDefaults" or "MfgDefaults" of NVRAM_DEFAULTS_GUID, compared exactly; a
// variable of that name under another GUID is an ordinary variable.
bool IsDefaultsVariable(const CHAR16* name, const EFI_GUID* guid);
