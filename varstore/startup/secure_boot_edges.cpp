#include "varstore/startup/secure_boot_edges.h"

#include "varstore/auth/auth_environment.h"
#include "varstore/auth/signature_service_binding.h"
#include "varstore/driver_state.h"
#include "varstore/secureboot/secure_boot_hooks.h"
#include "varstore/secureboot/secure_boot_mode.h"
#include "varstore/secureboot/secure_boot_tests.h"

namespace {

SecureBootContext SecureBootContextNow() { return {&gVarStore.SecureBoot, &gVarStore.Services}; }

bool DriverIsPkEnrolled() { return IsPkEnrolled(SecureBootContextNow()); }

bool DriverIsCustomModeUserPresent() { return IsCustomModeUserPresent(SecureBootContextNow()); }

EFI_STATUS EFIAPI SignatureServiceNotify(const EFI_GUID*, void*, EFI_HANDLE) {
  return SignatureServiceLocate(gVarStore.Platform.Smst, &gVarStore.Auth.Verifier);
}

constexpr AuthModeTests VARSTORE_AUTH_MODE_TESTS = {&DriverIsPkEnrolled, &DriverIsCustomModeUserPresent};

}  // namespace

// The name cache is filled only once the boot images have been taken over, after this step:
// until then an attached cache would answer that nothing exists, so the start-up reads walk
// the stores.
void SecureBootEntryStep() {
  gVarStore.Auth.ModeTests = &VARSTORE_AUTH_MODE_TESTS;
  UpdateContext update = gVarStore.Update;
  update.Cache = nullptr;
  ServicesContext services = gVarStore.Services;
  services.Update = &update;
  SecureBootStartup({&gVarStore.SecureBoot, &services}, gVarStore.Platform.Smst, &gVarStore.Auth.Verifier,
                    &SignatureServiceNotify);
}

EFI_STATUS EFIAPI SecureBootEnableGetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                          UINTN* DataSize, void* Data) {
  return SecureBootEnableGet(SecureBootContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SecureBootEnableSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                          UINTN DataSize, const void* Data) {
  return SecureBootEnableSet(SecureBootContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SecureBootSetupSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                         UINTN DataSize, const void* Data) {
  return SecureBootSetupSet(SecureBootContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI SecureBootKeySetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                       UINTN DataSize, const void* Data) {
  return SecureBootKeySet(SecureBootContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI ReadOnlyVariableSetHook(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                          UINTN DataSize, const void* Data) {
  return ReadOnlyVariableSet(SecureBootContextNow(), VariableName, VendorGuid, Attributes, DataSize, Data);
}
