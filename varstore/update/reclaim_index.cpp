#include "varstore/update/reclaim_index.h"

#include "platform/memory.h"
#include "varstore/store/nvar_record.h"

namespace {

static_assert(RECLAIM_INDEX_RECORD_MIN == NVAR_NAME_OFFSET_INDEXED + 1);
constexpr UINTN RECLAIM_INDEX_CAPACITY_MAX = 0x100000;

// As many entries as a full store has records: a copy needs one for each record of the
// destination and each source variable the destination lacks, so only a copy between two
// stores both crowded with small records runs out and walks.
UINTN CapacityFor(UINTN imageSize) {
  const UINTN records = imageSize / RECLAIM_INDEX_RECORD_MIN + 1;
  return records > RECLAIM_INDEX_CAPACITY_MAX ? RECLAIM_INDEX_CAPACITY_MAX : records;
}

UINTN SlotsFor(UINTN capacity) {
  UINTN slots = 1;
  while (slots < capacity) slots <<= 1;
  return slots;
}

}  // namespace

UINTN ReclaimIndexBytes(UINTN imageSize) {
  const UINTN capacity = CapacityFor(imageSize);
  return capacity * sizeof(ReclaimIndexEntry) + SlotsFor(capacity) * sizeof(UINT32);
}

void ReclaimIndexAttach(ReclaimIndex* index, UINT8* memory, UINTN imageSize) {
  *index = ReclaimIndex{};
  if (memory == nullptr) return;
  const UINTN capacity = CapacityFor(imageSize);
  static_assert(alignof(ReclaimIndexEntry) == alignof(UINT32));
  index->Entries = reinterpret_cast<ReclaimIndexEntry*>(memory);
  index->Slots = reinterpret_cast<UINT32*>(memory + capacity * sizeof(ReclaimIndexEntry));
  index->Capacity = static_cast<UINT32>(capacity);
  index->SlotMask = static_cast<UINT32>(SlotsFor(capacity) - 1);
  // Once, here: a run tells its own slots from those earlier runs left (ChainHead).
  MemFill(index->Slots, 0, SlotsFor(capacity) * sizeof(UINT32));
}
