// All mutable state of SetupMapSmm. The tables and the protocol interface are constants;
// what changes is only what the entry learns from the machine. Default member initialisers
// give the load-time values, so the entry resets the driver by assigning a fresh state and
// the host can boot the driver again in the same process.
#pragma once

#include "platform/efi_types.h"
#include "platform/smm_system_table.h"

struct SetupMapState {
  EFI_SMM_SYSTEM_TABLE2* Smst = nullptr;
  EFI_HANDLE ProtocolHandle = nullptr;  // the new handle the protocol is installed on
};

extern SetupMapState gSetupMap;

void SetupMapResetState();
