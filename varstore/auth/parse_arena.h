// The parse arena: one 64 KiB block of SMM pool that certificate parsing allocates from, so
// that a key write needs no pool memory of its own and leaves nothing behind once the arena
// is emptied.
//
// The block begins with the ParseArena header; the rest of it is the region. Blocks of whole
// 128-byte units grow upwards from the region's base (the high-water mark), their
// descriptors grow downwards from the block's last descriptor-sized slot, and the two meet
// in the middle. A freed block keeps its descriptor and is handed out again, whole, to the
// first request it is large enough for. Freed blocks and an emptied region are zero-filled,
// so no part of one certificate is left for the next check to see.
#pragma once

#include "platform/efi_types.h"

struct EFI_SMM_SYSTEM_TABLE2;

inline constexpr UINTN PARSE_ARENA_SIZE = 0x10000;
inline constexpr UINTN PARSE_ARENA_UNIT = 128;
inline constexpr UINTN PARSE_ARENA_MAX_UNITS = 255;  // 32,640 bytes at the most per allocation

struct ParseArenaDescriptor {
  UINT8* Block;
  UINT8 Units;
  UINT8 InUse;
};

struct ParseArena {
  UINT8* RegionBase;  // first byte after this header
  UINTN RegionSize;   // the rest of the block
  // The lowest descriptor in use, or one past TopDescriptor when there are none. Null until
  // the first allocation after start-up, which empties the region first: the pool block
  // arrives holding whatever SMRAM held before.
  ParseArenaDescriptor* LowestDescriptor;
  ParseArenaDescriptor* TopDescriptor;  // the block's last descriptor-sized slot
  UINT8* HighWater;                     // first byte above the highest block
};

// Start-up's reservation: with `existing` (a second reservation) only its header is reset;
// otherwise one PARSE_ARENA_SIZE block of SMM pool is taken. Null when the pool refuses, and
// then every allocation from the arena fails.
ParseArena* ParseArenaReserve(const EFI_SMM_SYSTEM_TABLE2* smst, ParseArena* existing);

// Lays a fresh header into `block` (8-byte aligned, `size` bytes) and returns it; null when
// the block cannot hold a header, one descriptor and one unit.
ParseArena* ParseArenaInit(void* block, UINTN size);

// Zero-filled memory of at least `size` bytes, or null: no arena, a size of 0 or above 255
// units, or no room left.
void* ParseArenaAlloc(ParseArena* arena, UINTN size);
// Frees a block ParseArenaAlloc returned; any other address is ignored.
void ParseArenaFree(ParseArena* arena, void* address);
// Fills the whole region with zeros and forgets every block.
void ParseArenaReset(ParseArena* arena);

// Blocks handed out and not freed since the arena was last emptied.
UINTN ParseArenaBlocksInUse(const ParseArena* arena);
