// Clearing an append of the signatures a key variable already holds, so that appending a
// known signature adds nothing.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"

// Removes from the lists at `newData` (validated; edited in place, `newSize` in/out) every
// entry whose list has the SignatureType and SignatureSize of a list of `oldData` and whose
// SignatureData equals one of that list's entries; owners do not count. A list that loses
// its last entry goes as a whole, so no empty list header is left to be appended. `oldData`
// is the stored value, walked as stored lists are (signature_list.h); null or empty when the
// variable does not exist. EFI_ALREADY_STARTED when nothing is left to append.
EFI_STATUS RemoveDuplicateSignatures(UINT8* newData, UINTN* newSize, const UINT8* oldData, UINTN oldSize);
