// The Secure Boot module state, and what every Secure Boot rule is handed by the edge that
// calls it: that state and the services context.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/secure_boot_variables.h"
#include "varstore/services/services_context.h"

struct SecureBootState {
  // Mirrors byte 0 of "DeploymentModeNv"; User until start-up finds the variable.
  UINT32 Mode = SECURE_BOOT_MODE_USER;
  // Mirrors byte 0 of "VendorKeysNv": 1 while the keys are the vendor's, 0 once a user
  // changed them. It only ever moves to 0.
  UINT8 VendorKeysFlag = 1;
  // The last value of "SecureBootSetup" read successfully.
  UINT8 SetupCache[SECURE_BOOT_SETUP_SIZE] = {SECURE_BOOT_SETUP_INITIAL[0], SECURE_BOOT_SETUP_INITIAL[1],
                                              SECURE_BOOT_SETUP_INITIAL[2], SECURE_BOOT_SETUP_INITIAL[3],
                                              SECURE_BOOT_SETUP_INITIAL[4], SECURE_BOOT_SETUP_INITIAL[5],
                                              SECURE_BOOT_SETUP_INITIAL[6]};
};

// The services context is what the plain read (InternalGetVariable) and the store change
// (SetVariableCore) are handed, never the public services, which would run the hook lists
// again; its flags tell whether the end of boot has been signalled.
struct SecureBootContext {
  SecureBootState* State;
  const ServicesContext* Services;
};

inline NvramStoreTable* SecureBootStores(const SecureBootContext& context) {
  return context.Services->Update->Stores;
}
inline NameCache* SecureBootCache(const SecureBootContext& context) { return context.Services->Update->Cache; }
inline bool SecureBootRuntimePhase(const SecureBootContext& context) { return context.Services->Flags->RuntimePhase; }
