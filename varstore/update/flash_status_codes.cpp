/*
 * Filters flash status codes by phase before handing them to the platform. Write errors and
 * progress codes share one phase test; the Always variant needs just a context with a platform.
 */
#include "varstore/update/flash_status_codes.h"

#include "varstore/platform_services/platform_services.h"
#include "varstore/update/update_context.h"

namespace {

bool FlashPhaseReports(const UpdateContext* context) {
  // A null RuntimePhase pointer counts as not at runtime, so reports still go out.
  return context != nullptr && context->Platform != nullptr &&
         (context->RuntimePhase == nullptr || !*context->RuntimePhase);
}

}  // namespace

void FlashReportWriteError(const UpdateContext* context) {
  if (FlashPhaseReports(context)) FlashReportWriteErrorAlways(context);
}

void FlashReportWriteErrorAlways(const UpdateContext* context) {
  if (context != nullptr && context->Platform != nullptr)
    PlatformReportStatusCode(context->Platform, FLASH_ERROR_TYPE, FLASH_ERROR_WRITE);
}

void FlashReportProgress(const UpdateContext* context, EFI_STATUS_CODE_VALUE value) {
  if (FlashPhaseReports(context)) PlatformReportStatusCode(context->Platform, EFI_PROGRESS_CODE, value);
}
