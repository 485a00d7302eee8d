#include "varstore/update/copy_variables.h"

#include <algorithm>

#include "varstore/store/nvar_record.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/record_writer.h"
#include "varstore/update/scratch_pool.h"

namespace {

// Asked with a zero-sized buffer, a store that holds the variable answers
// EFI_BUFFER_TOO_SMALL, or EFI_SUCCESS when the variable's value is empty. Both mean the
// destination holds it: copying an empty variable again would leave a second head record
// behind the first, which a later delete of the first would bring back to life.
bool DestinationHolds(const CHAR16* name, const EFI_GUID* guid, NvramStore* destination) {
  UINTN size = 0;
  const EFI_STATUS status = NvramGetVariableInStore(name, guid, nullptr, &size, nullptr, destination, nullptr);
  return status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS;
}

bool CopyGoesOn(EFI_STATUS status) {
  return status == EFI_SUCCESS || status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED;
}

EFI_STATUS ReclaimGetFromSource(const void* context, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                UINTN* dataSize, void* data) {
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr) return EFI_UNSUPPORTED;
  return NvramGetVariableInStore(name, guid, attributes, dataSize, data, pair->Source, nullptr);
}

EFI_STATUS ReclaimCopyToDestination(const void* context, const CHAR16* name, const EFI_GUID* guid) {
  const ReclaimCopyPair* pair = static_cast<const ReclaimCopyPair*>(context);
  if (pair == nullptr || pair->Source == nullptr || pair->Destination == nullptr) return EFI_UNSUPPORTED;
  return CopyVariable(pair->Scratch, name, guid, pair->Source, pair->Destination);
}

EFI_STATUS RunPostStep(ScratchPool* scratch, NvramStore* source, NvramStore* destination, RECLAIM_POST_STEP post) {
  const ReclaimCopyPair pair = {source, destination, scratch};
  return post(&pair, ReclaimGetFromSource, ReclaimCopyToDestination);
}

}  // namespace

// The new record keeps the head's inline-GUID form, its runtime and hardware-error flags,
// the current AuthCount and the head's AuthKeyHash; the chain collapses into one record.
EFI_STATUS CopyVariable(ScratchPool* scratch, const CHAR16* name, const EFI_GUID* guid, NvramStore* source,
                        NvramStore* destination) {
  if (DestinationHolds(name, guid, destination)) return EFI_ALREADY_STARTED;
  UINT8* data = ScratchTake(scratch, source->ImageSize);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT32 attributes = 0;
  UINTN size = source->ImageSize;
  const UINT8* head = nullptr;
  EFI_STATUS status = NvramGetVariableInStore(name, guid, &attributes, &size, data, source, &head);
  if (!EfiError(status)) {
    NvarAuthInfo auth = {};
    const bool authenticated = (head[NVAR_OFFSET_FLAGS] & NVAR_REC_AUTH) != 0;
    if (authenticated) NvarGetAuthInfo(head, source, &auth);
    status = WriteNewVariable({.Name = name, .Guid = guid, .Attributes = attributes, .DataSize = size, .Data = data, .Prior = head, .Auth = authenticated ? &auth : nullptr}, destination);
  }
  ScratchRelease(scratch, data);
  return status;
}

EFI_STATUS CopyVariables(ScratchPool* scratch, NvramStore* source, NvramStore* destination, RECLAIM_KEEP_FILTER filter, const void* context,
                         RECLAIM_POST_STEP post) {
  // Room for at least the empty name, even when the source is an empty image.
  CHAR16* name = reinterpret_cast<CHAR16*>(ScratchTake(scratch, std::max<UINT64>(source->ImageSize, sizeof(CHAR16))));
  if (name == nullptr) return EFI_OUT_OF_RESOURCES;
  name[0] = u'\0';
  EFI_GUID guid = {};

  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    UINTN nameSize = source->ImageSize;
    status = NvramGetNextInStore(&nameSize, name, &guid, source);
    if (EfiError(status)) break;
    if (filter != nullptr && !filter(context, name, &guid)) continue;
    const EFI_STATUS copied = CopyVariable(scratch, name, &guid, source, destination);
    if (!CopyGoesOn(copied)) {
      status = copied;
      break;
    }
  }
  if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) {
    status = post != nullptr ? RunPostStep(scratch, source, destination, post) : EFI_SUCCESS;
  }
  ScratchRelease(scratch, name);
  return status;
}
