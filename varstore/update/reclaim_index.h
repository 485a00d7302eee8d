// The index a copy between two stores keeps so that it never walks a store to find a
// variable: for each name and GUID, the first record of the source the copy's walk met and
// the first record of the destination that holds it. Its memory is reserved at start-up,
// sized from the largest store the update engine writes; a copy that would need more
// entries than it has goes on without it, finding variables by walking as before.
#pragma once

#include "platform/efi_types.h"

// Offsets + 1 into the source and destination images; 0: none. The hash of the name and
// GUID lets a lookup pass over the other variables of its chain without reading them.
struct ReclaimIndexEntry {
  UINT32 Next;
  UINT32 Source;
  UINT32 Destination;
  UINT32 Hash;
};

struct ReclaimIndex {
  ReclaimIndexEntry* Entries = nullptr;
  UINT32* Slots = nullptr;  // entry number + 1 of each chain's first entry; 0: none
  UINT32 Capacity = 0;
  UINT32 SlotMask = 0;
  UINT32 Used = 0;
};

// The smallest record a walk can step to: a header, a GUID index and an empty name.
inline constexpr UINTN RECLAIM_INDEX_RECORD_MIN = 12;

// Bytes of an index that can take every record of a store of imageSize bytes.
UINTN ReclaimIndexBytes(UINTN imageSize);
// Lays the index out over memory of ReclaimIndexBytes(imageSize) bytes (null: none).
void ReclaimIndexAttach(ReclaimIndex* index, UINT8* memory, UINTN imageSize);
