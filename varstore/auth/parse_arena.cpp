/*
 * Hands out zero-filled blocks from one fixed piece of memory, using descriptors at its far end to
 * remember them. ParseArenaReserve obtains the memory and ParseArenaInit lays the header, but the
 * region is not cleared until the first ParseArenaAlloc calls ParseArenaReset. From then on an
 * allocation first looks for a freed block and otherwise moves HighWater up and LowestDescriptor
 * down. The code takes no lock, so calls on one arena must not overlap.
 */
#include "varstore/auth/parse_arena.h"

#include "platform/memory.h"
#include "platform/memory_types.h"
#include "platform/smm_system_table.h"

namespace {

// Descriptors live in [LowestDescriptor, TopDescriptor]; the one at TopDescriptor was made
// first, so walking down from it is walking in the order the blocks were made.
UINTN DescriptorCount(const ParseArena* arena) {
  // The null case makes ParseArenaFree and ParseArenaBlocksInUse see no blocks in an arena that
  // has not been used yet.
  return arena->LowestDescriptor == nullptr ? 0
                                            : static_cast<UINTN>(arena->TopDescriptor + 1 - arena->LowestDescriptor);
}

}  // namespace

ParseArena* ParseArenaInit(void* block, UINTN size) {
  constexpr UINTN minimum = sizeof(ParseArena) + sizeof(ParseArenaDescriptor) + PARSE_ARENA_UNIT;
  const UINTN address = reinterpret_cast<UINTN>(block);
  if (block == nullptr || size < minimum || address % alignof(ParseArena) != 0) return nullptr;
  auto* bytes = static_cast<UINT8*>(block);
  // The top slot is aligned down from the block's end, so descriptors are whole and aligned
  // whatever the block's size.
  const UINTN top =
      (address + size - sizeof(ParseArenaDescriptor)) / alignof(ParseArenaDescriptor) * alignof(ParseArenaDescriptor);
  auto* arena = static_cast<ParseArena*>(block);
  *arena = ParseArena{bytes + sizeof(ParseArena), size - sizeof(ParseArena), nullptr,
                      reinterpret_cast<ParseArenaDescriptor*>(top), bytes + sizeof(ParseArena)};
  return arena;
}

ParseArena* ParseArenaReserve(const EFI_SMM_SYSTEM_TABLE2* smst, ParseArena* existing) {
  // RegionSize plus the header gives back the original block size, so no second pool block is
  // taken. Blocks handed out earlier are forgotten.
  if (existing != nullptr) return ParseArenaInit(existing, sizeof(ParseArena) + existing->RegionSize);
  if (smst == nullptr || smst->SmmAllocatePool == nullptr) return nullptr;
  void* block = nullptr;
  if (EfiError(smst->SmmAllocatePool(EfiRuntimeServicesData, PARSE_ARENA_SIZE, &block))) return nullptr;
  return ParseArenaInit(block, PARSE_ARENA_SIZE);
}

void ParseArenaReset(ParseArena* arena) {
  if (arena == nullptr) return;
  MemFill(arena->RegionBase, 0, arena->RegionSize);
  arena->HighWater = arena->RegionBase;
  // One past the top makes the count 0 while the pointer is no longer null, so the next allocation
  // does not empty the region again.
  arena->LowestDescriptor = arena->TopDescriptor + 1;
}

void* ParseArenaAlloc(ParseArena* arena, UINTN size) {
  // The upper limit keeps the unit count within the UINT8 Units field.
  if (arena == nullptr || size == 0 || size > PARSE_ARENA_MAX_UNITS * PARSE_ARENA_UNIT) return nullptr;
  if (arena->LowestDescriptor == nullptr) ParseArenaReset(arena);
  // Rounds up to whole units: 128 bytes take 1 unit, 129 bytes take (129 + 127) / 128 = 2.
  const UINTN units = (size + PARSE_ARENA_UNIT - 1) / PARSE_ARENA_UNIT;
  const UINTN count = DescriptorCount(arena);
  for (UINTN i = 0; i < count; ++i) {
    ParseArenaDescriptor* d = arena->TopDescriptor - i;
    if (d->InUse == 0 && d->Units >= units) {
      d->InUse = 1;
      return d->Block;
    }
  }
  // New space: the block must end at or below the descriptor slot it takes.
  const UINTN room = static_cast<UINTN>(reinterpret_cast<UINT8*>(arena->LowestDescriptor) - arena->HighWater);
  const UINTN bytes = units * PARSE_ARENA_UNIT;
  // Room for the descriptor is tested first, as the subtraction would otherwise wrap and let any
  // size through.
  if (room < sizeof(ParseArenaDescriptor) || bytes > room - sizeof(ParseArenaDescriptor)) return nullptr;
  ParseArenaDescriptor* d = arena->LowestDescriptor - 1;
  *d = ParseArenaDescriptor{arena->HighWater, static_cast<UINT8>(units), 1};
  arena->LowestDescriptor = d;
  // Moves by whole units, so every block starts at a multiple of 128 bytes from RegionBase.
  arena->HighWater += bytes;
  return d->Block;
}

void ParseArenaFree(ParseArena* arena, void* address) {
  if (arena == nullptr || address == nullptr) return;
  const UINTN count = DescriptorCount(arena);
  for (UINTN i = 0; i < count; ++i) {
    ParseArenaDescriptor* d = arena->TopDescriptor - i;
    // The InUse test makes a second free of the same block do nothing.
    if (d->Block == address && d->InUse != 0) {
      d->InUse = 0;
      // Clears the whole block, not just the bytes once asked for, since its next user may use all
      // of it. This is what keeps reused blocks zero-filled.
      MemFill(d->Block, 0, d->Units * PARSE_ARENA_UNIT);
      return;
    }
  }
}

UINTN ParseArenaBlocksInUse(const ParseArena* arena) {
  if (arena == nullptr) return 0;
  UINTN inUse = 0;
  const UINTN count = DescriptorCount(arena);
  for (UINTN i = 0; i < count; ++i) inUse += (arena->TopDescriptor - i)->InUse != 0 ? 1 : 0;
  return inUse;
}
