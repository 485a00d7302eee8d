// The phase and policy flags every variable service consults.
#pragma once

#include "platform/efi_types.h"

struct ServiceFlags {
  bool RuntimePhase = false;         // set for good by the end-of-boot request
  bool EnforceRuntimeAccess = true;  // runtime-only view of variables after end of boot
  bool SmmLocked = false;            // ready-to-lock reached: locks apply, registrations stop
  bool CheckVariableLocks = true;    // false only inside SmmProtocolSetVariable
  bool MailboxSyncStopped = false;   // no more image copies to the boot-time driver
};
