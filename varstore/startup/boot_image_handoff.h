// The handoff from the boot-time NVRAM driver: the 24-byte "NvramMailBox" record tells
// where that driver keeps its store images, its ready callback and its status area.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/nvram_mailbox.h"

using NVRAM_READY_CALLBACK = EFI_STATUS(EFIAPI*)();

// Records the copy targets and takes the boot-time driver's images over: the volatile
// store always, the live store when it is memory-only. Deletes the handoff variable.
// readyCallback receives the callback to call once the SMI handler is registered.
EFI_STATUS NvramTakeOverBootImages(const UINT8* mailbox, NVRAM_READY_CALLBACK* readyCallback);
