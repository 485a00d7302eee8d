// Hardware-error records: a write with EFI_VARIABLE_HARDWARE_ERROR_RECORD must name
// HwErrRec followed by four hexadecimal digits under EFI_HARDWARE_ERROR_VARIABLE_GUID.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"

inline constexpr UINTN HW_ERROR_NAME_PREFIX_LENGTH = 8;  // "HwErrRec"
inline constexpr UINTN HW_ERROR_NAME_LENGTH = 12;        // prefix and four digits

// EFI_SUCCESS when the name and GUID are those of a hardware-error record, else
// EFI_INVALID_PARAMETER.
EFI_STATUS CheckHardwareErrorRecord(const CHAR16* name, const EFI_GUID* guid);
