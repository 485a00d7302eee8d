#include "varstore/startup/auth_startup.h"

#include "varstore/auth/auth_environment.h"
#include "varstore/auth/signature_service_binding.h"
#include "varstore/driver_state.h"
#include "varstore/secureboot/secure_boot_tests.h"

namespace {

bool DriverIsPkEnrolled() { return IsPkEnrolled(&gVarStore.Stores, &gVarStore.Cache); }

bool DriverIsCustomModeUserPresent() {
  return IsCustomModeUserPresent(&gVarStore.Services, &gVarStore.SecureBootSetup);
}

EFI_STATUS EFIAPI SignatureServiceNotify(const EFI_GUID*, void*, EFI_HANDLE) {
  return SignatureServiceLocate(gVarStore.Platform.Smst, &gVarStore.Auth.Verifier);
}

constexpr AuthModeTests VARSTORE_AUTH_MODE_TESTS = {&DriverIsPkEnrolled, &DriverIsCustomModeUserPresent};

}  // namespace

void AuthStartup() {
  gVarStore.Auth.ModeTests = &VARSTORE_AUTH_MODE_TESTS;
  ReadSecureBootSetup(&gVarStore.Services, &gVarStore.SecureBootSetup);
  SignatureServiceBind(gVarStore.Platform.Smst, &gVarStore.Auth.Verifier, &SignatureServiceNotify);
}
