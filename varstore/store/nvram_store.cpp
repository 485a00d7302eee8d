#include "varstore/store/nvram_store.h"

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "varstore/store/nvar_record.h"
#include "varstore/store/store_bounds.h"
#include "varstore/store/variable_lookup.h"

namespace {

inline constexpr UINT32 ERASED_WORD = 0xFFFFFFFF;
inline constexpr UINT16 ERASED_SIZE = 0xFFFF;
inline constexpr UINTN SIZE_FIELD_END = NVAR_OFFSET_SIZE + 2;

UINT16 SizeField(const UINT8* record) { return LoadLe16(record + NVAR_OFFSET_SIZE); }

// Offset of the next GUID slot (the entry a new GUID would take), when it lies in the image.
bool NextGuidSlot(const NvramStore* store, UINTN* offset) {
  const UINTN below = EFI_GUID_SIZE * (UINTN{store->GuidCount} + 1);
  if (below > store->ImageSize) return false;
  *offset = store->ImageSize - below;
  return true;
}

// One damaged span that a failed write left right after the last record is counted as used,
// so the next write starts behind it; it must end below the next GUID slot.
void CountDamagedTail(NvramStore* store) {
  const UINTN end = NvramRecordsEndOffset(store);
  if (store->ImageSize - end < SIZE_FIELD_END) return;
  const UINT16 span = SizeField(store->RecordsEnd);
  if (span == ERASED_SIZE) return;
  UINTN slot = 0;
  if (!NextGuidSlot(store, &slot) || slot < end || span > slot - end) return;
  store->RecordsEnd += span;
  // LastRecordSize is 16 bits wide. When the record and the span together do not fit, it
  // keeps the span alone: the tail check then finds no record at RecordsEnd - LastRecordSize
  // and the next write reclaims the store, which drops the span.
  const UINTN both = UINTN{store->LastRecordSize} + span;
  store->LastRecordSize = static_cast<UINT16>(both <= 0xFFFF ? both : span);
}

}  // namespace

// An image too small for one GUID entry gets its table top at Image, and a HeaderSize beyond
// the image puts FirstRecord at its end: no pointer is formed outside the image, and the
// bounds checks of the readers find nothing to read there.
void NvramStoreInit(NvramStore* store) {
  UINT8* end = store->Image + store->ImageSize;
  const UINTN header = store->HeaderSize <= store->ImageSize ? store->HeaderSize : store->ImageSize;
  store->FirstRecord = store->Image + header;
  store->GuidCount = 0;
  store->LastRecordSize = 0;
  store->GuidTableTop = store->ImageSize >= EFI_GUID_SIZE ? end - EFI_GUID_SIZE : store->Image;
  store->LastFound = nullptr;
  store->RecordsEnd = end;

  UINT8* first = NvramFirstVariable(store);
  if (first == store->FirstRecord) return;
  if (first != nullptr) {
    store->FirstRecord = first;  // retired records in front of the first live variable are skipped from now on
  } else if (!NvarIsRecord(store->FirstRecord, store)) {
    store->RecordsEnd = store->FirstRecord;  // nothing at the first position: an empty store
  }
}

namespace {

// The record after `record`, `room` bytes below RecordsEnd (not 0); `isRecord` says whether
// `record` itself is a well-formed record, so a walk that has just found it one does not
// check it again. What is returned has been checked.
UINT8* RecordAfter(const UINT8* record, UINTN room, bool isRecord, const NvramStore* store) {
  const UINT8* at = record;
  if (isRecord) {
    const UINT16 size = SizeField(at);
    at += size;
    room -= size;
  }
  while (room > 0) {
    if (NvarCheckRecord(at, store) == NvarRecordFault::None) return const_cast<UINT8*>(at);
    const UINT16 size = NvramDamagedSpanSize(at, store);
    if (size == 0) break;
    at += size;
    room -= size;
  }
  return nullptr;
}

// NvarIsVariable of a record already found well-formed.
bool IsLiveHead(const UINT8* record) {
  const UINT8 flags = record[NVAR_OFFSET_FLAGS];
  return (flags & NVAR_REC_VALID) != 0 && (flags & NVAR_REC_DATA_ONLY) == 0;
}

// The first live head record from `record` on, which is a well-formed record.
UINT8* VariableFrom(const UINT8* record, const NvramStore* store) {
  const UINT8* at = record;
  while (at != nullptr && !IsLiveHead(at)) at = RecordAfter(at, NvramRoomBelowRecordsEnd(store, at), true, store);
  return const_cast<UINT8*>(at);
}

}  // namespace

UINT8* NvramFirstVariable(const NvramStore* store) {
  UINT8* first = store->FirstRecord;
  if (!NvarIsRecord(first, store)) return nullptr;
  return VariableFrom(first, store);
}

UINT8* NvramNextRecord(const UINT8* record, const NvramStore* store) {
  const UINTN room = NvramRoomBelowRecordsEnd(store, record);
  if (room == 0) return nullptr;
  return RecordAfter(record, room, NvarIsRecord(record, store), store);
}

// Bytes that are not a record but whose Size is one a record could have and that fits below
// RecordsEnd are a record whose write did not complete, or one damaged later; their Size is
// trusted to find the next record and nothing else of them is.
UINT16 NvramDamagedSpanSize(const UINT8* at, const NvramStore* store) {
  const UINTN room = NvramRoomBelowRecordsEnd(store, at);
  if (room < NVAR_MIN_SIZE) return 0;
  const UINT16 size = SizeField(at);
  return size >= NVAR_MIN_SIZE && size != ERASED_SIZE && size <= room ? size : 0;
}

UINT8* NvramNextVariable(const UINT8* record, const NvramStore* store) {
  const UINT8* next = NvramNextRecord(record, store);
  return next != nullptr ? VariableFrom(next, store) : nullptr;
}

UINT8* NvramNextRecordAfter(const UINT8* record, const NvramStore* store) {
  const UINTN room = NvramRoomBelowRecordsEnd(store, record);
  return room != 0 ? RecordAfter(record, room, true, store) : nullptr;
}

UINT8* NvramNextVariableAfter(const UINT8* record, const NvramStore* store) {
  const UINT8* next = NvramNextRecordAfter(record, store);
  return next != nullptr ? VariableFrom(next, store) : nullptr;
}

void NvramFindFreeSpace(NvramStore* store) {
  const UINT8* first = store->FirstRecord;
  if (!NvarIsRecord(first, store)) return;
  const UINT8* last = first;
  UINT8 maxIndex = 0;
  for (const UINT8* at = first; at != nullptr; at = NvramNextRecordAfter(at, store)) {
    last = at;
    const UINT8 flags = at[NVAR_OFFSET_FLAGS];
    if ((flags & (NVAR_REC_INLINE_GUID | NVAR_REC_DATA_ONLY)) == 0 && at[NVAR_HEADER_SIZE] > maxIndex) {
      maxIndex = at[NVAR_HEADER_SIZE];
    }
  }
  const UINT16 lastSize = SizeField(last);
  store->LastRecordSize = lastSize;
  store->GuidCount = static_cast<UINT16>(maxIndex + 1);
  store->RecordsEnd = const_cast<UINT8*>(last) + lastSize;
  CountDamagedTail(store);
}

// The writer appends at RecordsEnd and adds a GUID at the next slot by programming bits
// from 1 to 0 only, so both must still be erased; and the span that ends at RecordsEnd must
// still be the record the last scan or write left there.
bool NvramStoreTailIntact(const NvramStore* store) {
  UINTN end = 0;
  if (!NvramImageOffset(store, store->RecordsEnd, &end)) return false;
  if (store->LastRecordSize != 0 &&
      (store->LastRecordSize > end || !NvarIsRecord(store->RecordsEnd - store->LastRecordSize, store))) {
    return false;
  }
  if (store->ImageSize - end < SIZE_FIELD_END) return false;
  if (LoadLe32(store->RecordsEnd) != ERASED_WORD || SizeField(store->RecordsEnd) != ERASED_SIZE) return false;
  UINTN slot = 0;
  if (!NextGuidSlot(store, &slot)) return false;
  return LoadLe32(store->Image + slot) == ERASED_WORD;
}

// A default store is a read-only view of a variable's data in the live image. A variable
// whose data cannot be located counts as absent.
NvramStore* NvramOpenDefaultsStore(const CHAR16* name, const NvramStore* live, NvramStore* out) {
  if (name == nullptr || live == nullptr || out == nullptr) return nullptr;
  UINTN nameLength = 0;
  const UINT8* head = NvramFindInStore(name, &NVRAM_DEFAULTS_GUID, live, &nameLength);
  if (head == nullptr) return nullptr;
  UINTN dataSize = 0;
  const UINT8* data = NvarGetData(head, nameLength, live, &dataSize);
  if (data == nullptr) return nullptr;
  *out = NvramStore{};
  out->Image = const_cast<UINT8*>(data);
  out->ImageSize = dataSize;
  out->HeaderSize = 0;
  out->Ops = nullptr;
  out->StoreFlags = NVRAM_STORE_DEFAULTS_FLAGS;
  NvramStoreInit(out);
  return out;
}
