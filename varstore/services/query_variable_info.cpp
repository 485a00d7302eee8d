#include "varstore/services/query_variable_info.h"

#include <algorithm>

#include "platform/efi_guid.h"
#include "platform/variable_attributes.h"
#include "varstore/update/compact_store_measure.h"
#include "varstore/update/scratch_pool.h"

namespace {

inline constexpr UINT32 QUERY_KNOWN_ATTRIBUTES = 0x7F;
inline constexpr UINT64 QUERY_LARGEST_RECORD = 0xFFFF;  // a record's Size field is 16 bits
inline constexpr UINT64 QUERY_RECORD_OVERHEAD = 26;     // held back for a record's bytes beside its data

bool AttributesAccepted(UINT32 attributes) {
  if (attributes == 0 || (attributes & ~QUERY_KNOWN_ATTRIBUTES) != 0) return false;
  const bool runtime = (attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  const bool bootService = (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
  return !runtime || bootService;
}

// Hardware-error records have no space of their own: they go to the live store too.
NvramStore* StoreFor(const NvramStoreTable& table, UINT32 attributes) {
  return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? table.Live : table.Volatile;
}

// The bytes between the end of the copy's records and its GUID table, less the entry a new
// GUID would take. A copy with less room than that entry (an image too small for its header
// and one entry) has none left: the difference is not allowed to wrap into a huge figure.
UINT64 RemainingIn(UINT64 imageSize, const CompactStoreMeasure& copy) {
  const UINT64 table = EFI_GUID_SIZE * (UINT64{copy.GuidCount} + 1);
  if (copy.RecordsEnd > imageSize || table > imageSize - copy.RecordsEnd) return 0;
  return imageSize - copy.RecordsEnd - table;
}

UINT64 LargestVariable(UINT64 remaining) {
  const UINT64 room = std::min(remaining, QUERY_LARGEST_RECORD);
  return room >= QUERY_RECORD_OVERHEAD ? room - QUERY_RECORD_OVERHEAD : 0;
}

}  // namespace

EFI_STATUS QueryVariableInfoIn(const NvramStoreTable& table, ScratchPool* scratch, UINT32 attributes,
                               UINT64* maximumVariableStorageSize, UINT64* remainingVariableStorageSize,
                               UINT64* maximumVariableSize) {
  if (maximumVariableStorageSize == nullptr || remainingVariableStorageSize == nullptr ||
      maximumVariableSize == nullptr || !AttributesAccepted(attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  NvramStore* store = StoreFor(table, attributes);
  if (store == nullptr) return EFI_UNSUPPORTED;

  CompactStoreMeasure copy;
  const EFI_STATUS status = MeasureCompactStore(scratch, store, &copy);
  if (EfiError(status)) return status;
  const UINT64 remaining = RemainingIn(store->ImageSize, copy);

  *maximumVariableStorageSize = store->ImageSize;
  *remainingVariableStorageSize = remaining;
  *maximumVariableSize = LargestVariable(remaining);
  return EFI_SUCCESS;
}
