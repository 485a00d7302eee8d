/*
 * Hands a status code to at most one reporter, trying the SMM protocol before the runtime one, and
 * ignores what the reporter returns.
 */
#include "varstore/platform_services/platform_services.h"

void PlatformReportStatusCode(const PlatformServices* platform, EFI_STATUS_CODE_TYPE type,
                              EFI_STATUS_CODE_VALUE value) {
  const PlatformServices& services = *platform;
  // A protocol with a null function pointer counts as absent.
  if (services.SmmStatusCode != nullptr && services.SmmStatusCode->ReportStatusCode != nullptr) {
    services.SmmStatusCode->ReportStatusCode(services.SmmStatusCode, type, value, 0, nullptr, nullptr);
  } else if (services.Smst == nullptr && services.RuntimeStatusCode != nullptr &&
             services.RuntimeStatusCode->ReportStatusCode != nullptr) {
    services.RuntimeStatusCode->ReportStatusCode(type, value, 0, nullptr, nullptr);
  }
}
