#include "varstore/store/store_area.h"

#include "platform/little_endian.h"

namespace {

inline constexpr UINT8 STORE_AREA_NOT_USABLE = 0xE0;  // EFI_FILE_HEADER_INVALID and the bits above it

StoreAreaFault FileHeaderOffset(const UINT8* area, UINTN available, UINT32* offset) {
  if (area == nullptr || available < STORE_AREA_FV_HEADER_LENGTH) return StoreAreaFault::TooSmall;
  if (LoadLe32(area + STORE_AREA_OFFSET_SIGNATURE) != STORE_AREA_FV_SIGNATURE) return StoreAreaFault::Signature;
  if (LoadLe16(area + STORE_AREA_OFFSET_HEADER_LENGTH) != STORE_AREA_FV_HEADER_LENGTH) {
    return StoreAreaFault::HeaderLength;
  }
  const UINT16 extOffset = LoadLe16(area + STORE_AREA_OFFSET_EXT_HEADER);
  if (extOffset == 0) {
    *offset = STORE_AREA_FV_HEADER_LENGTH;
    return StoreAreaFault::None;
  }
  if (extOffset < STORE_AREA_EXT_HEADER_MIN_OFFSET || extOffset > STORE_AREA_EXT_HEADER_MAX_OFFSET) {
    return StoreAreaFault::ExtHeaderOffset;
  }
  if (available < extOffset || available - extOffset < STORE_AREA_EXT_HEADER_OFFSET_SIZE + 4) {
    return StoreAreaFault::ExtHeaderCutOff;
  }
  const UINT32 extSize = LoadLe32(area + extOffset + STORE_AREA_EXT_HEADER_OFFSET_SIZE);
  if (extSize < STORE_AREA_EXT_HEADER_MIN_SIZE || extSize > STORE_AREA_EXT_HEADER_MAX_SIZE) {
    return StoreAreaFault::ExtHeaderSize;
  }
  *offset = (extOffset + extSize + 7) & ~UINT32{7};
  return StoreAreaFault::None;
}

}  // namespace

// The file header must fit as well: the records start right behind it. An extended header
// within its bounds can put the file header up to 376 bytes in, past the few bytes of it
// that were checked so far, so the offset is held against the bytes given before anything
// is taken from them.
StoreAreaFault StoreAreaCheckHeader(const UINT8* area, UINTN available, UINT32* dataOffset) {
  UINT32 offset = 0;
  StoreAreaFault fault = FileHeaderOffset(area, available, &offset);
  if (fault == StoreAreaFault::None && (offset > available || available - offset < STORE_AREA_FILE_HEADER_SIZE)) {
    fault = StoreAreaFault::FileHeaderCutOff;
  }
  if (dataOffset != nullptr) *dataOffset = fault == StoreAreaFault::None ? offset : 0;
  return fault;
}

UINT32 StoreAreaDataOffset(const UINT8* area, UINTN available) {
  UINT32 offset = 0;
  StoreAreaCheckHeader(area, available, &offset);
  return offset;
}

UINT32 StoreAreaFileHeaderOffset(const UINT8* area, UINTN available) {
  UINT32 offset = 0;
  return FileHeaderOffset(area, available, &offset) == StoreAreaFault::None ? offset : 0;
}

// State bits are programmed from 1 to 0 as a copy moves through its life, so the stored
// byte reads inverted; nothing programmed yet reads as an invalid header.
UINT8 StoreAreaState(const UINT8* area, UINTN available) {
  const UINT32 offset = StoreAreaDataOffset(area, available);
  if (offset == 0) return EFI_FILE_HEADER_INVALID;
  const UINT8 stored = area[offset + STORE_AREA_FILE_OFFSET_STATE];
  return stored == 0xFF ? EFI_FILE_HEADER_INVALID : static_cast<UINT8>(~stored);
}

bool StoreAreaIsUsable(UINT8 state) {
  return (state & EFI_FILE_DATA_VALID) != 0 && (state & STORE_AREA_NOT_USABLE) == 0;
}

// A copy marked for update was being replaced when the power went; it is kept only when the
// other copy was caught in the same step.
bool StoreAreaIsPreferred(UINT8 stateA, UINT8 stateB, bool* backupUsable) {
  const bool usableA = StoreAreaIsUsable(stateA);
  const bool usableB = StoreAreaIsUsable(stateB);
  if (backupUsable != nullptr) *backupUsable = usableB;
  if (!usableA || !usableB) return usableA;
  if ((stateB & EFI_FILE_DELETED) != 0) return true;
  if ((stateA & EFI_FILE_DELETED) != 0) return false;
  if ((stateA & EFI_FILE_MARKED_FOR_UPDATE) != 0) return (stateB & EFI_FILE_MARKED_FOR_UPDATE) != 0;
  return true;
}
