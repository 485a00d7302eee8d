// The status codes the flash layer reports.
#pragma once

#include "platform/status_code.h"

inline constexpr EFI_STATUS_CODE_VALUE FLASH_PROGRESS_REWRITE = 0x03108001;
inline constexpr EFI_STATUS_CODE_VALUE FLASH_PROGRESS_DEFAULTS_RESET = 0x03108002;
inline constexpr EFI_STATUS_CODE_TYPE FLASH_ERROR_TYPE = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
inline constexpr EFI_STATUS_CODE_VALUE FLASH_ERROR_WRITE = 0x00051008;

struct UpdateContext;

// Reports a failed flash write or write-enable, unless the OS owns the machine by now.
void FlashReportWriteError(const UpdateContext* context);
// Reports a failed flash write whatever the phase (a failed partial-block erase).
void FlashReportWriteErrorAlways(const UpdateContext* context);
// Reports a progress code, unless the OS owns the machine by now. Operations without a
// context (those of working copies) report nothing.
void FlashReportProgress(const UpdateContext* context, EFI_STATUS_CODE_VALUE value);
