// The NVAR record: byte layout, flags and the readers that never write.
//
// A record is bytes at any alignment inside a store image: header (10 bytes), then for a
// head record a GUID reference (1-byte index or 16-byte inline GUID) and the name, then
// the data, then an optional extended area that ends with its own 16-bit size.
#pragma once

#include "platform/efi_guid.h"
#include "platform/efi_status.h"
#include "platform/efi_types.h"
#include "platform/little_endian.h"
#include "varstore/store/store_bounds.h"

inline constexpr UINT32 NVAR_SIGNATURE = 0x5241564E;         // "NVAR"
inline constexpr UINT32 NVAR_SIGNATURE_ERASED = 0xFFFFFFFF;  // the writer programs Signature last
inline constexpr UINT32 NVAR_NEXT_NONE = 0xFFFFFF;           // last record of its chain
inline constexpr UINT8 NVAR_FLAGS_ERASED = 0xFF;             // never the Flags of a record
inline constexpr UINT16 NVAR_MIN_SIZE = 11;
inline constexpr UINT16 NVAR_MAX_SIZE = 0xFFFE;

// Header field offsets.
inline constexpr UINTN NVAR_OFFSET_SIGNATURE = 0;
inline constexpr UINTN NVAR_OFFSET_SIZE = 4;
inline constexpr UINTN NVAR_OFFSET_NEXT = 6;
inline constexpr UINTN NVAR_OFFSET_FLAGS = 9;
inline constexpr UINTN NVAR_HEADER_SIZE = 10;
inline constexpr UINTN NVAR_NAME_OFFSET_INDEXED = 11;  // after a 1-byte GuidIndex
inline constexpr UINTN NVAR_NAME_OFFSET_INLINE = 26;   // after a 16-byte inline GUID

// Flags.
inline constexpr UINT8 NVAR_REC_RUNTIME = 0x01;
inline constexpr UINT8 NVAR_REC_ASCII_NAME = 0x02;
inline constexpr UINT8 NVAR_REC_INLINE_GUID = 0x04;
inline constexpr UINT8 NVAR_REC_DATA_ONLY = 0x08;
inline constexpr UINT8 NVAR_REC_EXT_HEADER = 0x10;
inline constexpr UINT8 NVAR_REC_HW_ERROR = 0x20;
inline constexpr UINT8 NVAR_REC_AUTH = 0x40;
inline constexpr UINT8 NVAR_REC_VALID = 0x80;

// ExtFlags.
inline constexpr UINT8 NVAR_EXT_CHECKSUM = 0x01;
inline constexpr UINT8 NVAR_EXT_AUTH_WRITE = 0x10;
inline constexpr UINT8 NVAR_EXT_TIME_BASED_AUTH = 0x20;
inline constexpr UINT8 NVAR_EXT_AUTH_MASK = 0x30;

// Extended areas as this system's writer lays them out.
inline constexpr UINT16 NVAR_EXT_SIZE_AUTH_HEAD = 43;    // ExtFlags | AuthCount | AuthKeyHash | ExtSize
inline constexpr UINT16 NVAR_EXT_SIZE_AUTH_UPDATE = 11;  // ExtFlags | AuthCount | ExtSize
inline constexpr UINT16 NVAR_EXT_SIZE_MIN = 3;           // ExtFlags | ExtSize
inline constexpr UINTN NVAR_EXT_OFFSET_AUTH_COUNT = 1;
inline constexpr UINTN NVAR_EXT_OFFSET_AUTH_KEY_HASH = 9;
inline constexpr UINTN NVAR_AUTH_KEY_HASH_SIZE = 32;

// What an authenticated write is compared against.
struct NvarAuthInfo {
  UINT8 Attributes;
  UINT64 AuthCount;
  UINT8 AuthKeyHash[NVAR_AUTH_KEY_HASH_SIZE];
};

// The invariant of a well-formed record that the bytes at a record break, told in the order
// they are checked. A record whose Signature is still erased is one whose write did not
// finish (the writer programs Signature last), kept apart from bytes that were never one.
enum class NvarRecordFault : UINT8 {
  None,
  NoRoom,          // fewer than the smallest record's bytes lie below RecordsEnd (or outside the image)
  Unfinished,      // Signature still erased
  Signature,       // Signature is neither "NVAR" nor erased
  FlagsErased,     // Flags 0xFF
  Size,            // Size below 11, or 0xFFFF
  PastRecordsEnd,  // Size reaches past RecordsEnd
  Next,            // Next points into the record itself, backwards, or past RecordsEnd
  Checksum,        // a live record that carries a checksum whose sum is not 0
};

// Every step of every walk asks it, so it is inline below; the walks' own steps take it in
// line, other readers call the yes/no form.
[[gnu::always_inline]] inline NvarRecordFault NvarCheckRecord(const UINT8* record, const NvramStore* store);
bool NvarIsRecord(const UINT8* record, const NvramStore* store);

// What keeps the readers from taking all a well-formed record claims. They treat the part
// as absent (a name that matches nothing, data that cannot be located, a variable that reads
// as not authenticated), so such a record stays in the walk but does not say what it seems to.
enum class NvarBodyFault : UINT8 {
  None,
  NotARecord,               // the bytes fail NvarCheckRecord
  NameUnterminated,         // a head record's name has no NUL inside the record
  ExtendedAreaMisfit,       // ExtSize cannot hold ExtFlags and ExtSize, or the area overlaps the header or name
  AuthWithoutExtendedArea,  // NVAR_REC_AUTH without NVAR_REC_EXT_HEADER
  AuthFieldsMisfit,         // NVAR_REC_AUTH, and the area is shorter than the record kind's authentication layout
};

NvarBodyFault NvarCheckBody(const UINT8* record, const NvramStore* store);
// A well-formed record with NVAR_REC_VALID set and NVAR_REC_DATA_ONLY clear: the head of a
// live variable.
bool NvarIsVariable(const UINT8* record, const NvramStore* store);
// Reads the record's Size bytes, so the caller must know they lie in the image (NvarIsRecord
// checks that before it asks).
UINT8 NvarChecksum(const UINT8* record);

[[gnu::always_inline]] inline NvarRecordFault NvarCheckRecord(const UINT8* record, const NvramStore* store) {
  if (record == nullptr) return NvarRecordFault::NoRoom;  // what the room below says, told the compiler up front
  const UINTN room = NvramRoomBelowRecordsEnd(store, record);
  if (room < NVAR_MIN_SIZE) return NvarRecordFault::NoRoom;  // not even the smallest record fits below RecordsEnd
  const UINT32 signature = LoadLe32(record + NVAR_OFFSET_SIGNATURE);
  if (signature == NVAR_SIGNATURE_ERASED) return NvarRecordFault::Unfinished;
  if (signature != NVAR_SIGNATURE) return NvarRecordFault::Signature;
  const UINT8 flags = record[NVAR_OFFSET_FLAGS];
  if (flags == NVAR_FLAGS_ERASED) return NvarRecordFault::FlagsErased;
  const UINT16 size = LoadLe16(record + NVAR_OFFSET_SIZE);
  if (static_cast<UINT16>(size - NVAR_MIN_SIZE) > NVAR_MAX_SIZE - NVAR_MIN_SIZE) return NvarRecordFault::Size;
  if (size > room) return NvarRecordFault::PastRecordsEnd;
  const UINT32 next = LoadLe24(record + NVAR_OFFSET_NEXT);
  if (next != NVAR_NEXT_NONE && (next < size || next > room)) return NvarRecordFault::Next;
  // Retiring clears the valid flag without fixing the sum, so only live records are summed;
  // only a record with an extended area can carry a checksum.
  if ((flags & NVAR_REC_VALID) != 0 && (flags & NVAR_REC_EXT_HEADER) != 0 && NvarChecksum(record) != 0)
    return NvarRecordFault::Checksum;
  return NvarRecordFault::None;
}
// The record (well-formed, see NvarIsRecord) carries a checksum over its bytes, so any byte
// changed in place would make it fail the walk.
bool NvarHasChecksum(const UINT8* record);
const UINT8* NvarLastInChain(const UINT8* record, const NvramStore* store);
const UINT8* NvarGetData(const UINT8* head, UINTN nameLength, const NvramStore* store, UINTN* dataSize);
// NvarGetData of a head the caller has just found well-formed, which is not checked again.
const UINT8* NvarGetDataOfRecord(const UINT8* head, UINTN nameLength, const NvramStore* store, UINTN* dataSize);
const UINT8* NvarGetGuid(const UINT8* head, const NvramStore* store);
EFI_STATUS NvarGetAttributes(const UINT8* head, const NvramStore* store, UINT32* attributes);
EFI_STATUS NvarGetAuthInfo(const UINT8* head, const NvramStore* store, NvarAuthInfo* info);
bool NvarMatchName(const UINT8* record, const CHAR16* name, const EFI_GUID* guid, const NvramStore* store,
                   UINTN* nameLength);
bool NvarSameVariable(const UINT8* a, const NvramStore* storeA, const UINT8* b, const NvramStore* storeB);

// The stored length n of a head record's name, NUL included. False when the record has no
// name (an update record, or bytes that are not a record of the store) or when the name's
// NUL does not lie inside the record.
bool NvarMeasureName(const UINT8* head, const NvramStore* store, UINTN* nameLength);

// What the readers of a head record work out before they trust its name and GUID, worked out
// once for a reader that needs all of it: where the stored name starts, the width of one of
// its units, its stored length with the NUL, and the GUID.
struct NvarHeadView {
  const UINT8* Name = nullptr;
  UINTN Unit = 1;
  UINTN NameLength = 0;
  const UINT8* Guid = nullptr;
};
// False exactly when NvarMeasureName is false or NvarGetGuid is null.
bool NvarViewHead(const UINT8* head, const NvramStore* store, NvarHeadView* view);
// Calls visit (unit, index) for each unit of the viewed name before its NUL, 8-bit
// characters widened; one loop for each width keeps the width out of the loop.
template <typename Visit>
inline void NvarForEachHeadUnit(const NvarHeadView& view, Visit visit) {
  const UINTN units = view.NameLength / view.Unit - 1;
  if (view.Unit == 1) {
    for (UINTN i = 0; i < units; ++i) visit(CHAR16{view.Name[i]}, i);
  } else {
    for (UINTN i = 0; i < units; ++i) visit(static_cast<CHAR16>(LoadLe16(view.Name + 2 * i)), i);
  }
}

// What a copy of a variable into another store depends on, read from its head record with
// one pass over the name: the stored name length n (NUL included), its characters
// (terminator excluded), whether every one of them is below 0x100 (so the copy may store the
// name 8-bit), a hash of the characters (8-bit ones widened) that is equal for names
// NvarMatchName matches alike, the GUID, and the current value as NvarGetData finds it
// (Data null when it finds none). head is a record the walk returned, so NvarIsRecord holds
// for it and is not asked again. False exactly when NvarMeasureName is false or NvarGetGuid
// is null.
struct NvarHeadSummary {
  UINTN NameLength = 0;
  UINTN Characters = 0;
  bool Narrow = true;
  UINT32 NameHash = 0;
  const UINT8* Guid = nullptr;
  const UINT8* Data = nullptr;
  UINTN DataSize = 0;
};
bool NvarSummariseHead(const UINT8* head, const NvramStore* store, NvarHeadSummary* summary);

// Copies up to `capacity` units of a head record's stored name (8-bit characters widened to
// the UTF-16 unit of the same value), stopping before its NUL or at the record's end; no NUL
// is written. False when the record has no name to read.
bool NvarNamePrefix(const UINT8* head, const NvramStore* store, CHAR16* units, UINTN capacity, UINTN* copied);

// Start value of the head summary's name hash.
inline constexpr UINT32 NVAR_HASH_START = 2166136261u;
