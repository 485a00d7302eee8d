#include "varstore/store/nvar_record.h"

#include <bit>

#include "platform/little_endian.h"
#include "platform/memory.h"
#include "platform/variable_attributes.h"
#include "varstore/store/nvram_store.h"
#include "varstore/store/store_bounds.h"

namespace {

UINT16 SizeField(const UINT8* record) { return LoadLe16(record + NVAR_OFFSET_SIZE); }
UINT32 NextField(const UINT8* record) { return LoadLe24(record + NVAR_OFFSET_NEXT); }
bool Has(const UINT8* record, UINT8 flag) { return (record[NVAR_OFFSET_FLAGS] & flag) != 0; }

// The record's Size when all of its bytes lie below the store's RecordsEnd, else 0. Every
// reader of a record's body starts here, so no field it then trusts can take it outside.
[[gnu::always_inline]] inline UINTN Span(const UINT8* record, const NvramStore* store) {
  const UINTN room = NvramRoomBelowRecordsEnd(store, record);
  if (room < NVAR_MIN_SIZE) return 0;
  const UINTN size = SizeField(record);
  return size >= NVAR_MIN_SIZE && size <= NVAR_MAX_SIZE && size <= room ? size : 0;
}

// Offset of the extended area in a record of `size` bytes, or 0 when there is none to read.
// ExtSize is whatever a writer left, so an area that could not hold its own ExtFlags and
// ExtSize, or that would begin inside the 10-byte header, is treated as absent: such a
// record carries no checksum and no authentication, and its data cannot be located.
UINTN ExtOffset(const UINT8* record, UINTN size) {
  if (!Has(record, NVAR_REC_EXT_HEADER) || size < NVAR_HEADER_SIZE + NVAR_EXT_SIZE_MIN) return 0;
  const UINTN extSize = LoadLe16(record + size - 2);
  if (extSize < NVAR_EXT_SIZE_MIN || extSize > size - NVAR_HEADER_SIZE) return 0;
  return size - extSize;
}

// Offset of the extended area when it holds at least `needed` bytes (so every field of a
// layout that long lies inside it), else 0.
UINTN ExtOffsetHolding(const UINT8* record, UINTN size, UINTN needed) {
  const UINTN ext = ExtOffset(record, size);
  return ext != 0 && size - ext >= needed ? ext : 0;
}

// The authentication bits of a head record. They count only when its area holds the whole
// head layout (ExtFlags, AuthCount, AuthKeyHash, ExtSize): a head whose area is shorter is
// read as not authenticated, by GetAttributes and GetAuthInfo alike.
UINT8 HeadAuthBits(const UINT8* head, UINTN size, UINTN* extOffset) {
  *extOffset = ExtOffsetHolding(head, size, NVAR_EXT_SIZE_AUTH_HEAD);
  return *extOffset != 0 ? static_cast<UINT8>(head[*extOffset] & NVAR_EXT_AUTH_MASK) : 0;
}

// A head record's stored name: where it starts, the bytes the record leaves for it (data and
// extended area count as room; the name ends at its NUL, not at a stored length) and the
// width of one unit.
struct StoredName {
  const UINT8* Start = nullptr;
  UINTN Room = 0;
  UINTN Unit = 1;
};

bool NameOf(const UINT8* head, const NvramStore* store, StoredName* name) {
  const UINTN size = Span(head, store);
  if (size == 0 || Has(head, NVAR_REC_DATA_ONLY)) return false;
  const UINTN offset = Has(head, NVAR_REC_INLINE_GUID) ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED;
  if (size < offset) return false;
  name->Start = head + offset;
  name->Room = size - offset;
  name->Unit = Has(head, NVAR_REC_ASCII_NAME) ? 1 : 2;
  return true;
}

// Unit `at` bytes into the name; the caller has checked that the whole unit lies in Room.
CHAR16 UnitAt(const StoredName& name, UINTN at) {
  return name.Unit == 1 ? CHAR16{name.Start[at]} : static_cast<CHAR16>(LoadLe16(name.Start + at));
}

bool UnitFits(const StoredName& name, UINTN at) { return name.Room - at >= name.Unit; }

// NameOf and NvarGetGuid together, of a record whose span is `size` (0: none).
bool NameAndGuidIn(const UINT8* head, UINTN size, const NvramStore* store, StoredName* name, const UINT8** guid) {
  if (size == 0 || Has(head, NVAR_REC_DATA_ONLY)) return false;
  const bool inlineGuid = Has(head, NVAR_REC_INLINE_GUID);
  const UINTN offset = inlineGuid ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED;
  if (size < offset) return false;
  *name = {head + offset, size - offset, Has(head, NVAR_REC_ASCII_NAME) ? UINTN{1} : UINTN{2}};
  *guid = inlineGuid ? head + NVAR_HEADER_SIZE : NvramGuidEntry(store, head[NVAR_HEADER_SIZE], head + size);
  return *guid != nullptr;
}

// NameOf and NvarGetGuid together, with the record's span worked out once.
bool NameAndGuidOf(const UINT8* head, const NvramStore* store, StoredName* name, const UINT8** guid) {
  return NameAndGuidIn(head, Span(head, store), store, name, guid);
}

}  // namespace

bool NvarIsRecord(const UINT8* record, const NvramStore* store) {
  return NvarCheckRecord(record, store) == NvarRecordFault::None;
}

// Each answer is the very test a reader makes before it trusts the part: NameOf and the
// name walk for the name, ExtOffset for the area, ExtOffsetHolding for the authentication
// fields, and NvarGetData's bound between the data and the area.
NvarBodyFault NvarCheckBody(const UINT8* record, const NvramStore* store) {
  if (!NvarIsRecord(record, store)) return NvarBodyFault::NotARecord;
  const UINTN size = SizeField(record);
  const bool head = !Has(record, NVAR_REC_DATA_ONLY);
  UINTN dataOffset = NVAR_HEADER_SIZE;
  if (head) {
    UINTN nameLength = 0;
    if (!NvarMeasureName(record, store, &nameLength)) return NvarBodyFault::NameUnterminated;
    dataOffset =
        (Has(record, NVAR_REC_INLINE_GUID) ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED) + nameLength;
  }
  if (!Has(record, NVAR_REC_EXT_HEADER)) {
    return Has(record, NVAR_REC_AUTH) ? NvarBodyFault::AuthWithoutExtendedArea : NvarBodyFault::None;
  }
  const UINTN ext = ExtOffset(record, size);
  if (ext == 0 || ext < dataOffset) return NvarBodyFault::ExtendedAreaMisfit;
  const UINTN needed = head ? NVAR_EXT_SIZE_AUTH_HEAD : NVAR_EXT_SIZE_AUTH_UPDATE;
  if (Has(record, NVAR_REC_AUTH) && ExtOffsetHolding(record, size, needed) == 0)
    return NvarBodyFault::AuthFieldsMisfit;
  return NvarBodyFault::None;
}

bool NvarIsVariable(const UINT8* record, const NvramStore* store) {
  return NvarIsRecord(record, store) && Has(record, NVAR_REC_VALID) && !Has(record, NVAR_REC_DATA_ONLY);
}

UINT8 NvarChecksum(const UINT8* record) {
  const UINTN size = SizeField(record);
  const UINTN ext = ExtOffset(record, size);
  if (ext == 0 || (record[ext] & NVAR_EXT_CHECKSUM) == 0) return 0;
  // Signature and Next are left out: Next is programmed after the record is complete.
  UINT8 sum = static_cast<UINT8>(record[NVAR_OFFSET_SIZE] + record[NVAR_OFFSET_SIZE + 1] + record[NVAR_OFFSET_FLAGS]);
  for (UINTN i = NVAR_HEADER_SIZE; i < size; ++i) sum = static_cast<UINT8>(sum + record[i]);
  return static_cast<UINT8>(-sum);
}

bool NvarHasChecksum(const UINT8* record) {
  const UINTN ext = ExtOffset(record, SizeField(record));
  return ext != 0 && (record[ext] & NVAR_EXT_CHECKSUM) != 0;
}

// Only well-formedness is looked at: a link to bytes that are not a record ends the chain
// at the record holding the link. Each link leads at least Size bytes forward and stays
// below RecordsEnd, so the walk ends.
const UINT8* NvarLastInChain(const UINT8* record, const NvramStore* store) {
  const UINT8* previous = nullptr;
  const UINT8* current = record;
  while (NvarCheckRecord(current, store) == NvarRecordFault::None) {
    const UINT32 next = NextField(current);
    if (next == NVAR_NEXT_NONE) return current;
    previous = current;
    current += next;
  }
  return previous;
}

// The data of the chain's last record. A stored name length that would put the data past
// the extended area, or an extended area that cannot be located, leaves no data to read.
namespace {

// The value in `last`, the chain's last record, of a variable whose stored name is
// nameLength bytes long.
const UINT8* DataIn(const UINT8* last, UINTN nameLength, UINTN* dataSize) {
  const UINTN size = SizeField(last);
  UINTN offset = NVAR_HEADER_SIZE;
  if (!Has(last, NVAR_REC_DATA_ONLY)) {
    offset = Has(last, NVAR_REC_INLINE_GUID) ? NVAR_NAME_OFFSET_INLINE : NVAR_NAME_OFFSET_INDEXED;
    if (size < offset || nameLength > size - offset) return nullptr;
    offset += nameLength;
  }
  UINTN end = size;
  if (Has(last, NVAR_REC_EXT_HEADER)) {
    end = ExtOffset(last, size);
    if (end == 0) return nullptr;
  }
  if (offset > end) return nullptr;
  if (dataSize != nullptr) *dataSize = end - offset;
  return last + offset;
}

}  // namespace

const UINT8* NvarGetData(const UINT8* head, UINTN nameLength, const NvramStore* store, UINTN* dataSize) {
  if (dataSize != nullptr) *dataSize = 0;
  const UINT8* last = NvarLastInChain(head, store);
  return last != nullptr ? DataIn(last, nameLength, dataSize) : nullptr;
}

// A well-formed record whose Next is erased is the last of its chain.
const UINT8* NvarGetDataOfRecord(const UINT8* head, UINTN nameLength, const NvramStore* store, UINTN* dataSize) {
  if (NextField(head) != NVAR_NEXT_NONE) return NvarGetData(head, nameLength, store, dataSize);
  if (dataSize != nullptr) *dataSize = 0;
  return DataIn(head, nameLength, dataSize);
}

// An update record has no GUID reference. A GuidIndex is not compared with GuidCount (the
// table may hold entries the count does not know yet), but its entry must lie in the image
// above the record; otherwise the record names no GUID and so matches no variable.
const UINT8* NvarGetGuid(const UINT8* head, const NvramStore* store) {
  const UINTN size = Span(head, store);
  if (size == 0 || Has(head, NVAR_REC_DATA_ONLY)) return nullptr;
  if (Has(head, NVAR_REC_INLINE_GUID)) return size >= NVAR_NAME_OFFSET_INLINE ? head + NVAR_HEADER_SIZE : nullptr;
  return NvramGuidEntry(store, head[NVAR_HEADER_SIZE], head + size);
}

EFI_STATUS NvarGetAttributes(const UINT8* head, const NvramStore* store, UINT32* attributes) {
  if (head == nullptr || store == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = Span(head, store);
  if (size == 0 || Has(head, NVAR_REC_DATA_ONLY)) return EFI_INVALID_PARAMETER;
  UINT32 result = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  if (Has(head, NVAR_REC_RUNTIME)) result |= EFI_VARIABLE_RUNTIME_ACCESS;
  if ((store->StoreFlags & NVRAM_STORE_NON_VOLATILE) != 0) result |= EFI_VARIABLE_NON_VOLATILE;
  if (Has(head, NVAR_REC_HW_ERROR)) result |= EFI_VARIABLE_HARDWARE_ERROR_RECORD;
  if (Has(head, NVAR_REC_AUTH)) {
    UINTN ext = 0;
    result |= HeadAuthBits(head, size, &ext);
  }
  *attributes = result;
  return EFI_SUCCESS;
}

// AuthKeyHash is written once, with the head; AuthCount is renewed by every update, so it is
// read from the chain's last record. A field whose area is too short to hold it reads as 0.
EFI_STATUS NvarGetAuthInfo(const UINT8* head, const NvramStore* store, NvarAuthInfo* info) {
  if (head == nullptr || store == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN size = Span(head, store);
  if (size == 0 || Has(head, NVAR_REC_DATA_ONLY)) return EFI_INVALID_PARAMETER;
  *info = NvarAuthInfo{};
  if ((store->StoreFlags & NVRAM_STORE_NON_VOLATILE) != 0) info->Attributes |= EFI_VARIABLE_NON_VOLATILE;
  if (!Has(head, NVAR_REC_EXT_HEADER) && !Has(head, NVAR_REC_AUTH)) return EFI_SUCCESS;

  UINTN ext = 0;
  info->Attributes |= HeadAuthBits(head, size, &ext);
  if (ext == 0) return EFI_SUCCESS;
  MemCopy(info->AuthKeyHash, head + ext + NVAR_EXT_OFFSET_AUTH_KEY_HASH, NVAR_AUTH_KEY_HASH_SIZE);

  const UINT8* last = NvarLastInChain(head, store);
  if (last == nullptr) return EFI_SUCCESS;
  const UINTN lastExt = ExtOffsetHolding(last, SizeField(last), NVAR_EXT_SIZE_AUTH_UPDATE);
  if (lastExt != 0) info->AuthCount = LoadLe64(last + lastExt + NVAR_EXT_OFFSET_AUTH_COUNT);
  return EFI_SUCCESS;
}

// Names compare exactly, unit by unit; an 8-bit name matches the UTF-16 units of the same
// values. A unit must lie wholly inside the record: a name whose NUL lies past the record's
// end does not match, whatever the bytes beyond it say.
bool NvarMatchName(const UINT8* record, const CHAR16* name, const EFI_GUID* guid, const NvramStore* store,
                   UINTN* nameLength) {
  if (name == nullptr || guid == nullptr) return false;
  StoredName stored;
  const UINT8* recordGuid = nullptr;
  if (!NameAndGuidOf(record, store, &stored, &recordGuid)) return false;
  // The stored units, as many as lie wholly inside the record, against the caller's up to
  // its NUL; one loop for each width keeps the width out of the loop.
  const UINTN units = stored.Room / stored.Unit;
  UINTN i = 0;
  if (stored.Unit == 1) {
    for (; i < units && CHAR16{stored.Start[i]} == name[i] && name[i] != 0; ++i) {
    }
    if (i == units || stored.Start[i] != name[i]) return false;
  } else {
    for (; i < units && LoadLe16(stored.Start + 2 * i) == name[i] && name[i] != 0; ++i) {
    }
    if (i == units || LoadLe16(stored.Start + 2 * i) != name[i]) return false;
  }
  if (!GuidEqualBytes(recordGuid, guid)) return false;
  if (nameLength != nullptr) *nameLength = (i + 1) * stored.Unit;
  return true;
}

// A name stored 8-bit in one store and UTF-16 in another does not count as the same
// variable, nor does a copy in a store of the other volatility.
bool NvarSameVariable(const UINT8* a, const NvramStore* storeA, const UINT8* b, const NvramStore* storeB) {
  if (storeA == nullptr || storeB == nullptr) return false;
  StoredName nameA;
  StoredName nameB;
  if (!NameOf(a, storeA, &nameA) || !NameOf(b, storeB, &nameB)) return false;
  if (nameA.Unit != nameB.Unit) return false;
  if (((storeA->StoreFlags ^ storeB->StoreFlags) & NVRAM_STORE_NON_VOLATILE) != 0) return false;
  const UINT8* guidA = NvarGetGuid(a, storeA);
  const UINT8* guidB = NvarGetGuid(b, storeB);
  if (guidA == nullptr || guidB == nullptr || !GuidEqualBytes(guidA, guidB)) return false;
  StoredName shared = nameA;
  if (nameB.Room < shared.Room) shared.Room = nameB.Room;
  for (UINTN at = 0;; at += shared.Unit) {
    if (!UnitFits(shared, at)) return false;
    const CHAR16 unit = UnitAt(nameA, at);
    if (unit != UnitAt(nameB, at)) return false;
    if (unit == 0) return true;
  }
}

bool NvarMeasureName(const UINT8* head, const NvramStore* store, UINTN* nameLength) {
  StoredName stored;
  if (!NameOf(head, store, &stored)) return false;
  for (UINTN at = 0; UnitFits(stored, at); at += stored.Unit) {
    if (UnitAt(stored, at) == 0) {
      if (nameLength != nullptr) *nameLength = at + stored.Unit;
      return true;
    }
  }
  return false;
}

bool NvarViewHead(const UINT8* head, const NvramStore* store, NvarHeadView* view) {
  StoredName stored;
  const UINT8* guid = nullptr;
  if (!NameAndGuidOf(head, store, &stored, &guid)) return false;
  // The NUL among the units that lie wholly inside the record; one loop for each width.
  const UINTN units = stored.Room / stored.Unit;
  UINTN i = 0;
  if (stored.Unit == 1) {
    while (i < units && stored.Start[i] != 0) ++i;
  } else {
    while (i < units && LoadLe16(stored.Start + 2 * i) != 0) ++i;
  }
  if (i == units) return false;
  const UINTN at = i * stored.Unit;
  view->Name = stored.Start;
  view->Unit = stored.Unit;
  view->NameLength = at + stored.Unit;
  view->Guid = guid;
  return true;
}

namespace {

// The name hash works on the characters in groups of eight, one byte each, the last group
// padded with zero bytes; an 8-bit name is read eight bytes at a time.
UINT64 MixGroup(UINT64 hash, UINT64 group) {
  hash = (hash ^ group) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

inline constexpr UINT64 EACH_BYTE_LOW = 0x0101010101010101ull;
inline constexpr UINT64 EACH_BYTE_HIGH = 0x8080808080808080ull;

// Characters before the NUL of an 8-bit name, or false when the NUL lies past its room.
bool ScanNarrowName(const StoredName& stored, UINTN* characters, UINT64* hash) {
  const UINT8* name = stored.Start;
  UINTN at = 0;
  UINT64 h = *hash;
  while (stored.Room - at >= 8) {
    const UINT64 group = LoadLe64(name + at);
    const UINT64 zeros = (group - EACH_BYTE_LOW) & ~group & EACH_BYTE_HIGH;  // lowest set bit: the first NUL
    if (zeros != 0) {
      const UINTN count = static_cast<UINTN>(std::countr_zero(zeros)) / 8;
      if (count != 0) h = MixGroup(h, group & ((UINT64{1} << (8 * count)) - 1));
      *characters = at + count;
      *hash = h;
      return true;
    }
    h = MixGroup(h, group);
    at += 8;
  }
  UINT64 group = 0;
  UINTN count = 0;
  for (; at + count < stored.Room; ++count) {
    const UINT8 byte = name[at + count];
    if (byte == 0) break;
    group |= UINT64{byte} << (8 * count);
  }
  if (at + count == stored.Room) return false;
  if (count != 0) h = MixGroup(h, group);
  *characters = at + count;
  *hash = h;
  return true;
}

// A UTF-16 name whose characters are all below 0x100 hashes as the same name stored 8-bit.
bool ScanWideName(const StoredName& stored, UINTN* characters, bool* narrow, UINT64* hash) {
  const UINTN units = stored.Room / 2;
  UINT64 narrowHash = *hash;
  UINT64 wideHash = *hash;
  UINT64 group = 0;
  CHAR16 any = 0;
  UINTN count = 0;
  for (;; ++count) {
    if (count == units) return false;
    const CHAR16 unit = static_cast<CHAR16>(LoadLe16(stored.Start + 2 * count));
    if (unit == 0) break;
    any |= unit;
    wideHash = MixGroup(wideHash, unit);
    group |= UINT64{static_cast<UINT8>(unit)} << (8 * (count % 8));
    if (count % 8 == 7) {
      narrowHash = MixGroup(narrowHash, group);
      group = 0;
    }
  }
  if (count % 8 != 0) narrowHash = MixGroup(narrowHash, group);
  *characters = count;
  *narrow = any < 0x100;
  *hash = *narrow ? narrowHash : wideHash;
  return true;
}

}  // namespace

// The walk has found the record's Size to lie below RecordsEnd; its span is not worked out again.
bool NvarSummariseHead(const UINT8* head, const NvramStore* store, NvarHeadSummary* summary) {
  StoredName stored;
  const UINT8* guid = nullptr;
  if (!NameAndGuidIn(head, SizeField(head), store, &stored, &guid)) return false;
  UINTN characters = 0;
  bool narrow = true;
  UINT64 hash = NVAR_HASH_START;
  if (stored.Unit == 1 ? !ScanNarrowName(stored, &characters, &hash)
                       : !ScanWideName(stored, &characters, &narrow, &hash)) {
    return false;
  }
  const UINTN nameLength = (characters + 1) * stored.Unit;
  summary->NameLength = nameLength;
  summary->Characters = characters;
  summary->Narrow = narrow;
  // Names of a family differ in their last characters, which land in the high bytes of a
  // group; the finish spreads them over the low bits a table of hash slots looks at.
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  summary->NameHash = static_cast<UINT32>(hash ^ (hash >> 33));
  summary->Guid = guid;
  summary->Data = NvarGetDataOfRecord(head, nameLength, store, &summary->DataSize);
  return true;
}

bool NvarNamePrefix(const UINT8* head, const NvramStore* store, CHAR16* units, UINTN capacity, UINTN* copied) {
  StoredName stored;
  if (!NameOf(head, store, &stored)) return false;
  UINTN count = 0;
  for (UINTN at = 0; count < capacity && UnitFits(stored, at); at += stored.Unit) {
    const CHAR16 unit = UnitAt(stored, at);
    if (unit == 0) break;
    units[count++] = unit;
  }
  *copied = count;
  return true;
}

