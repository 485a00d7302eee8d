// "SIBoardItemControl" and the board state it holds in its first two bytes. While byte 1 of
// "SIBoardFlagTable" is non-zero, reads of the variable show bytes 2 to 32 of the flag table
// instead; the "BootFlow" rule, by contrast, always judges the stored variable.
#pragma once

#include "varstore/vendor/vendor_rules.h"

inline constexpr UINTN BOARD_ITEM_CONTROL_SIZE = 31;

// The read rule, with GetVariable's arguments. EFI_UNSUPPORTED (the stored variable is read)
// for a size query, another variable, the flag off, or a flag table that cannot be read
// whole; EFI_BUFFER_TOO_SMALL with *dataSize = 31 for a smaller buffer. The attributes
// reported are the flag table's, the variable the value comes from.
EFI_STATUS BoardItemControlGet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid,
                               UINT32* attributes, UINTN* dataSize, void* data);

// The write rule for "BootFlow", with SetVariable's arguments: while the stored board state
// starts 01 00, a write of the 32-bit value 6 is reported done (EFI_SUCCESS) and nothing is
// stored. Every other request: EFI_UNSUPPORTED, and the write goes on.
EFI_STATUS BootFlowSet(const VendorHookContext& context, const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                       UINTN dataSize, const void* data);
