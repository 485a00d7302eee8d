// "NvramMailBox": the 24-byte handoff record the boot-time NVRAM driver writes before the
// SMM variable driver starts, and the offsets in the boot-time driver's store state that
// it points to. Both drivers keep this layout.
#pragma once

#include "platform/efi_types.h"

inline constexpr CHAR16 NVRAM_MAILBOX_NAME[] = u"NvramMailBox";
inline constexpr UINTN NVRAM_MAILBOX_SIZE = 24;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_STORE_BLOCK = 0;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_READY_CALLBACK = 8;
inline constexpr UINTN NVRAM_MAILBOX_OFFSET_SYNC_STATUS = 16;
// Where the boot-time driver's store state holds its two descriptor pointers.
inline constexpr UINTN NVRAM_STORE_BLOCK_LIVE_DESCRIPTOR = 0x2E0;
inline constexpr UINTN NVRAM_STORE_BLOCK_VOLATILE_DESCRIPTOR = 0x2E8;
// Byte 0: the stop byte; byte 1: the copied-image bits.
inline constexpr UINTN NVRAM_SYNC_STATUS_SIZE = 2;
