// The module entry of VarStoreSmm: platform set-up, store set-up, the handoff from the
// boot-time driver, and the interfaces it publishes.
#pragma once

#include "platform/system_table.h"

EFI_STATUS EFIAPI VarStoreSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
