// Merging the variables that must survive a store replacement into a caller's store image,
// and, with Apply, making that image the live store.
#pragma once

#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "varstore/update/update_context.h"

// What the store replacement protocol's MergePreservedVariables does.
//
// image: a complete area image (area header with FvLength = imageSize, records, GUID table)
// whose free space is erased. Each protected variable and boot option of the live store that
// the image lacks is added as one head record in that free space; what the image already
// holds is left as it is, so the image's values win.
//
// EFI_SUCCESS; EFI_INVALID_PARAMETER for a null image or size 0; EFI_BAD_BUFFER_SIZE with
// Apply and a size other than the live store's; EFI_VOLUME_CORRUPTED for an image without a
// valid area header or with another FvLength; EFI_UNSUPPORTED with Apply on a live store
// without Ops, or when there is no live store; EFI_OUT_OF_RESOURCES when SMRAM has no room
// for the copy the merge works on; else the copy's or the commit's error. A failed merge
// leaves the image partly merged and the live store untouched.
EFI_STATUS MergePreservedIntoImage(const UpdateContext* context, void* image, UINTN imageSize, BOOLEAN apply);
