// Resetting the live store to its defaults at start-up: the defaults variables come from
// the firmware volume's built-in defaults file or from the live store itself, and the live
// store's other variables survive as the mode bits say (KeepForDefaultsReset).
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/store/nvram_store.h"
#include "varstore/update/update_context.h"

// Mode bits: see KEEP_RESET_WITHOUT_DEFAULT and KEEP_RESET_PROTECTED; the protected bit
// also carries "BootOrder" and its boot options. Start-up runs mode 3.
inline constexpr UINT32 RESET_TO_DEFAULTS_STARTUP_MODE = 0x03;

// Changes nothing when no firmware volume yields the defaults file, when the source holds
// neither defaults variable, when the result would hold no record, or when the source is
// the live store and the result is as large as the live store already is.
EFI_STATUS ResetToDefaults(const UpdateContext* context, NvramStore* live, BOOLEAN fromFirmwareVolume, UINT32 mode);
