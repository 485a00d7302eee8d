// The handoff from the boot-time NVRAM driver: the 24-byte "NvramMailBox" record tells
// where that driver keeps its store images, its ready callback and its status area.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

inline constexpr UINTN NVRAM_MAILBOX_SIZE = 24;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_STORE_BLOCK = 0;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_READY_CALLBACK = 8;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_SYNC_STATUS = 16;
// Where the boot-time driver's store state holds its two descriptor pointers.
inline constexpr UINTN NVRAM_STORE_BLOCK_LIVE_DESCRIPTOR = 0x2E0;
inline constexpr UINTN NVRAM_STORE_BLOCK_VOLATILE_DESCRIPTOR = 0x2E8;
inline constexpr UINTN NVRAM_SYNC_STATUS_SIZE = 2;

inline constexpr CHAR16 NVRAM_MAILBOX_NAME[] = u"NvramMailBox";

using NVRAM_READY_CALLBACK = EFI_STATUS(EFIAPI*)();

// Records the copy targets and takes the boot-time driver's images over: the volatile
// store always, the live store when it is memory-only. Deletes the handoff variable.
// readyCallback receives the callback to call once the SMI handler is registered.
EFI_STATUS NvramTakeOverBootImages(const UINT8* mailbox, NVRAM_READY_CALLBACK* readyCallback);
