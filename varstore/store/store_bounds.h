// Where bytes lie in a store image. A store's bytes come from flash that anyone may have
// written, so every reader asks here before it touches a field: nothing a record claims
// (a Size, a link, a GUID index) may lead a reader outside the image it was given.
#pragma once

#include "platform/efi_types.h"

struct NvramStore;

// True with the offset of p from Image when Image <= p <= Image + ImageSize.
bool NvramImageOffset(const NvramStore* store, const UINT8* p, UINTN* offset);

// Offset of RecordsEnd from Image, held inside the image whatever the descriptor says.
UINTN NvramRecordsEndOffset(const NvramStore* store);

// Bytes from p up to RecordsEnd; 0 when p lies outside the image or at or past RecordsEnd.
UINTN NvramRoomBelowRecordsEnd(const NvramStore* store, const UINT8* p);

// GUID table entry `index` (the 16 bytes at image end - 16 * (index + 1)), or null when it
// would lie outside the image or below `floor`, the end of the record that names it. The
// table grows down from the image end and the records grow up towards it, so a genuine
// entry always lies above every record that refers to it.
const UINT8* NvramGuidEntry(const NvramStore* store, UINTN index, const UINT8* floor);
