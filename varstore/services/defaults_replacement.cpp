#include "varstore/services/defaults_replacement.h"

#include <algorithm>

#include "platform/guids.h"
#include "platform/memory.h"
#include "varstore/services/services_context.h"
#include "varstore/services/validate_set_request.h"
#include "varstore/services/variable_lock.h"
#include "varstore/store/name_units.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/variable_enumeration.h"
#include "varstore/store/variable_lookup.h"
#include "varstore/update/scratch_pool.h"

namespace {

struct ReplacementBuffers {
  CHAR16* Name = nullptr;
  UINT8* NewData = nullptr;
  UINT8* OldData = nullptr;
};

bool TakeBuffers(ScratchPool* scratch, UINTN size, ReplacementBuffers* buffers) {
  // The name buffer holds at least the empty name, even for an empty image.
  buffers->Name = reinterpret_cast<CHAR16*>(ScratchTake(scratch, std::max<UINTN>(size, sizeof(CHAR16))));
  buffers->NewData = buffers->Name != nullptr ? ScratchTake(scratch, size) : nullptr;
  buffers->OldData = buffers->NewData != nullptr ? ScratchTake(scratch, size) : nullptr;
  return buffers->OldData != nullptr;
}

void ReleaseBuffers(ScratchPool* scratch, const ReplacementBuffers& buffers) {
  ScratchRelease(scratch, buffers.OldData);
  ScratchRelease(scratch, buffers.NewData);
  ScratchRelease(scratch, buffers.Name);
}

// A variable the other image lacks is a change the replacement may not make.
EFI_STATUS ReadForComparison(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data,
                             NvramStore* store) {
  const EFI_STATUS status = NvramGetVariableInStore(name, guid, attributes, size, data, store, nullptr);
  return status == EFI_NOT_FOUND ? EFI_ACCESS_DENIED : status;
}

bool IsPlatformLang(const CHAR16* name, const EFI_GUID* guid) {
  return GuidEqual(guid, &EFI_GLOBAL_VARIABLE_GUID) && NameEqual(name, u"PlatformLang");
}

// The image walk: every variable of the new image must pass the set-request rules, exist
// in the current image with the same attributes and size, and keep its data if locked.
// *diff is the image growth that "PlatformLang" may absorb, once.
EFI_STATUS CompareImages(const ServicesContext* context, NvramStore* next, NvramStore* current, UINTN size,
                         const ReplacementBuffers& buffers, UINTN* diff) {
  buffers.Name[0] = u'\0';
  EFI_GUID guid = {};
  for (;;) {
    UINTN nameSize = size;
    EFI_STATUS status = NvramGetNextInStore(&nameSize, buffers.Name, &guid, next);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EfiError(status)) return status;

    UINT32 newAttributes = 0;
    UINTN newSize = size;
    status = ReadForComparison(buffers.Name, &guid, &newAttributes, &newSize, buffers.NewData, next);
    if (EfiError(status)) return status;
    if (EfiError(ValidateSetRequest(*context->Flags, buffers.Name, &guid, newAttributes, newSize, buffers.NewData))) {
      return EFI_ACCESS_DENIED;
    }
    const bool locked = EfiError(CheckVariableLock(*context->Locks, *context->Flags, buffers.Name, &guid));

    UINT32 oldAttributes = 0;
    UINTN oldSize = size;
    status = ReadForComparison(buffers.Name, &guid, &oldAttributes, &oldSize, buffers.OldData, current);
    if (EfiError(status)) return status;

    if (newSize != oldSize) {
      if (!IsPlatformLang(buffers.Name, &guid) || newSize - oldSize != *diff) return EFI_ACCESS_DENIED;
      *diff = 0;
    }
    if (newAttributes != oldAttributes) return EFI_ACCESS_DENIED;
    // A locked variable keeps its data: a change of size is a change of data, and the
    // bytes of a shorter new value past its end are not part of it.
    if (locked && (newSize != oldSize || MemCompare(buffers.OldData, buffers.NewData, oldSize) != 0)) {
      return EFI_ACCESS_DENIED;
    }
  }
}

}  // namespace

EFI_STATUS CheckDefaultsReplacement(const ServicesContext* context, const CHAR16* name, UINTN size,
                                    const void* data) {
  NvramStore next;
  next.Image = static_cast<UINT8*>(const_cast<void*>(data));
  next.ImageSize = size;
  next.StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
  next.HeaderSize = 0;
  next.Ops = nullptr;
  NvramStoreInit(&next);

  const NvramStore* live = context->Update->Stores->Live;
  ScratchPool* scratch = context->Update->Scratch;
  NvramStore currentStore;
  NvramStore* current = live != nullptr ? NvramOpenDefaultsStore(name, live, &currentStore) : nullptr;
  if (current == nullptr) return EFI_NOT_FOUND;
  UINTN diff = size - current->ImageSize;  // modulo 2^64: a shrink compares as its negative

  ReplacementBuffers buffers;
  if (!TakeBuffers(scratch, size, &buffers)) {
    ReleaseBuffers(scratch, buffers);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS status = CompareImages(context, &next, current, size, buffers, &diff);
  ReleaseBuffers(scratch, buffers);
  if (diff != 0) return EFI_ACCESS_DENIED;
  return status;
}
