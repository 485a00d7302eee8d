#include "varstore/update/flash_status_codes.h"

#include "varstore/driver_state.h"
#include "varstore/platform_services/platform_services.h"

void FlashReportWriteError() {
  if (!gVarStore.Flags.RuntimePhase) FlashReportWriteErrorAlways();
}

void FlashReportWriteErrorAlways() { PlatformReportStatusCode(&gVarStore.Platform, FLASH_ERROR_TYPE, FLASH_ERROR_WRITE); }
