/*
 * Exercises a small allocator that lives inside one fixed block: its header comes first, allocated
 * blocks grow up behind it and their descriptors grow down from the end. The first group of tests
 * runs it on a test-owned block and checks rounding, reuse, freeing, reset and exhaustion. The
 * reservation tests run it on the simulated machine's SMM pool and through the driver entry.
 * Clearing is the recurring concern: setting up the header leaves old bytes in the region, and the
 * first allocation afterwards wipes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/platform.h"
#include "platform/memory_types.h"
#include "setupmap/setup_map_entry.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/driver_state.h"
#include "varstore/startup/var_store_entry.h"

namespace auth {
namespace {

// A 64 KiB block as the pool hands it out: 8-byte aligned and holding what SMRAM held before.
struct ArenaBlock {
  alignas(16) std::uint8_t Bytes[PARSE_ARENA_SIZE];
  ParseArena* Arena = nullptr;

  // The fill has to come before ParseArenaInit, which writes its header into the same bytes. The
  // nonzero pattern lets a test tell memory the arena cleared from memory that merely began as
  // zero.
  ArenaBlock() {
    std::fill(std::begin(Bytes), std::end(Bytes), 0xA5);
    Arena = ParseArenaInit(Bytes, sizeof Bytes);
  }
};

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

std::uint8_t* Alloc(ParseArena* arena, UINTN size) {
  return static_cast<std::uint8_t*>(ParseArenaAlloc(arena, size));
}

TEST(ParseArena, HeaderBeginsTheBlockAndTheFirstAllocationEmptiesTheRegion) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  ASSERT_EQ(static_cast<void*>(arena), block->Bytes);
  EXPECT_EQ(arena->RegionBase, block->Bytes + sizeof(ParseArena));
  EXPECT_EQ(arena->RegionSize, PARSE_ARENA_SIZE - sizeof(ParseArena));
  EXPECT_EQ(arena->LowestDescriptor, nullptr);
  // Descriptors are counted down from TopDescriptor, the last slot of the block; one past it is
  // exactly the block's end.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(arena->TopDescriptor + 1), block->Bytes + PARSE_ARENA_SIZE);
  EXPECT_EQ(arena->HighWater, arena->RegionBase);
  EXPECT_FALSE(AllZero(arena->RegionBase, arena->RegionSize)) << "the header alone clears nothing";

  std::uint8_t* first = Alloc(arena, 1);
  ASSERT_EQ(first, arena->RegionBase);
  // The topmost descriptor is left out of the check because the allocation has just filled it in.
  EXPECT_TRUE(AllZero(arena->RegionBase, arena->RegionSize - sizeof(ParseArenaDescriptor)));
  EXPECT_EQ(arena->LowestDescriptor, arena->TopDescriptor);
  EXPECT_EQ(arena->TopDescriptor->Block, first);
  EXPECT_EQ(arena->TopDescriptor->Units, 1);
}

TEST(ParseArena, RoundsToUnitsAndRefusesWhatNoAllocationMayBe) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  struct Case {
    UINTN Size;
    int Units;  // 0: refused
  };
  // A unit is 128 bytes, so 129 bytes need two. The largest request is 255 units, or 32640 bytes.
  // The all-ones size would wrap around to a tiny value if it were rounded up before being
  // checked.
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {128, 1},
                        {129, 2},
                        {PARSE_ARENA_MAX_UNITS * PARSE_ARENA_UNIT, 255},
                        {PARSE_ARENA_MAX_UNITS * PARSE_ARENA_UNIT + 1, 0},
                        {~UINTN{0}, 0}};
  for (const Case& c : cases) {
    // Starting from an empty arena puts every block at the region's base, so the distance from p
    // to HighWater is the size of this allocation alone.
    ParseArenaReset(arena);
    std::uint8_t* p = Alloc(arena, c.Size);
    if (c.Units == 0) {
      EXPECT_EQ(p, nullptr) << c.Size;
      EXPECT_EQ(ParseArenaBlocksInUse(arena), 0u) << c.Size;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.Size;
    EXPECT_EQ(arena->HighWater - p, c.Units * static_cast<std::ptrdiff_t>(PARSE_ARENA_UNIT)) << c.Size;
  }
  // A null arena is answered with null, so a caller whose reservation failed gets an ordinary
  // allocation failure.
  EXPECT_EQ(ParseArenaAlloc(nullptr, 16), nullptr);
}

TEST(ParseArena, BlocksGrowUpDescriptorsGrowDownUntilTheyMeet) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  std::vector<std::uint8_t*> blocks;
  // Runs until the arena is exhausted; each block must directly follow the one before it, without
  // a gap.
  for (std::uint8_t* p; (p = Alloc(arena, PARSE_ARENA_UNIT)) != nullptr;) {
    if (!blocks.empty()) {
      EXPECT_EQ(p, blocks.back() + PARSE_ARENA_UNIT);
    }
    blocks.push_back(p);
  }
  // Every one-unit block costs its 128 bytes plus one descriptor, and the division drops the
  // remainder that is too small for another pair.
  const std::size_t fits = arena->RegionSize / (PARSE_ARENA_UNIT + sizeof(ParseArenaDescriptor));
  EXPECT_EQ(blocks.size(), fits);
  EXPECT_EQ(arena->LowestDescriptor, arena->TopDescriptor + 1 - fits);
  EXPECT_LE(arena->HighWater, reinterpret_cast<std::uint8_t*>(arena->LowestDescriptor));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::fill(blocks[i], blocks[i] + PARSE_ARENA_UNIT, 0xEE);  // writing a block never reaches a descriptor
    // The n-th block belongs to the n-th descriptor below the top, and its Block pointer must have
    // survived the fill of the blocks.
    EXPECT_EQ((arena->TopDescriptor - i)->Block, blocks[i]);
  }
  EXPECT_EQ(ParseArenaBlocksInUse(arena), fits);
  // Two units no longer fit, even where one freed unit is free.
  ParseArenaFree(arena, blocks[3]);
  // The freed block holds one unit, and the gap between blocks and descriptors is smaller than a
  // unit plus a descriptor, so neither can serve two units.
  EXPECT_EQ(Alloc(arena, 2 * PARSE_ARENA_UNIT), nullptr);
  EXPECT_EQ(Alloc(arena, 1), blocks[3]);
}

TEST(ParseArena, ReusesTheFirstFreeBlockLargeEnoughWithoutSplittingIt) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  // The block sizes are 1, 3 and 2 units in address order. A best-fit search would pick the last
  // one for a two-unit request, a first-fit search the middle one, which tells the two apart.
  std::uint8_t* one = Alloc(arena, PARSE_ARENA_UNIT);
  std::uint8_t* three = Alloc(arena, 3 * PARSE_ARENA_UNIT);
  std::uint8_t* two = Alloc(arena, 2 * PARSE_ARENA_UNIT);
  std::fill(three, three + 3 * PARSE_ARENA_UNIT, 0x77);
  ParseArenaFree(arena, one);
  ParseArenaFree(arena, three);
  ParseArenaFree(arena, two);
  EXPECT_TRUE(AllZero(three, 3 * PARSE_ARENA_UNIT)) << "a freed block is zero-filled";
  EXPECT_EQ(ParseArenaBlocksInUse(arena), 0u);

  // Reuse must not move the high-water mark. Only the fourth request, made when all three old
  // blocks are taken, gets memory from there.
  std::uint8_t* const highWater = arena->HighWater;
  EXPECT_EQ(Alloc(arena, 2 * PARSE_ARENA_UNIT), three)
      << "the one-unit block is too small, the three-unit one comes first";
  EXPECT_EQ(Alloc(arena, PARSE_ARENA_UNIT), one);
  EXPECT_EQ(Alloc(arena, PARSE_ARENA_UNIT), two) << "the rest of the three-unit block was not split off";
  EXPECT_EQ(Alloc(arena, PARSE_ARENA_UNIT), highWater);
  EXPECT_EQ(ParseArenaBlocksInUse(arena), 4u);
}

TEST(ParseArena, FreeingWhatWasNotHandedOutChangesNothing) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  ParseArenaFree(arena, block->Bytes + 100);  // before the first allocation
  // 300 bytes round up to three units, so p + PARSE_ARENA_UNIT below lies inside this block: an
  // aligned address is not enough, it has to be the start of a block.
  std::uint8_t* p = Alloc(arena, 300);
  std::fill(p, p + 300, 0x42);
  std::uint8_t outside = 0x42;
  for (void* bogus : {static_cast<void*>(p + 1), static_cast<void*>(p + PARSE_ARENA_UNIT),
                      static_cast<void*>(&outside), static_cast<void*>(nullptr)}) {
    ParseArenaFree(arena, bogus);
    EXPECT_EQ(ParseArenaBlocksInUse(arena), 1u);
    // A free that wrongly matched the block would have zero-filled it, and the last requested byte
    // would show that.
    EXPECT_EQ(p[299], 0x42);
  }
  // With no arena given, even a pointer that is a valid block elsewhere is left alone.
  ParseArenaFree(nullptr, p);
  EXPECT_EQ(p[0], 0x42);
  ParseArenaFree(arena, p);
  ParseArenaFree(arena, p);  // a second free finds no block in use
  EXPECT_EQ(ParseArenaBlocksInUse(arena), 0u);
}

TEST(ParseArena, ResetZeroFillsTheRegionAndForgetsEveryBlock) {
  auto block = std::make_unique<ArenaBlock>();
  ParseArena* arena = block->Arena;
  // Each 1000-byte request takes eight units, so the reset has five blocks and five descriptors to
  // forget.
  for (int i = 0; i < 5; ++i) std::fill_n(Alloc(arena, 1000), 1000, 0x33);
  ParseArenaReset(arena);
  // The whole region is zero at once, including the descriptor slots at the top. A new header from
  // ParseArenaInit, by contrast, leaves the clearing to the first allocation.
  EXPECT_TRUE(AllZero(arena->RegionBase, arena->RegionSize));
  EXPECT_EQ(ParseArenaBlocksInUse(arena), 0u);
  EXPECT_EQ(arena->HighWater, arena->RegionBase);
  EXPECT_EQ(Alloc(arena, 1), arena->RegionBase);
  ParseArenaReset(nullptr);
}

TEST(ParseArena, InitRefusesABlockThatCannotHoldOneAllocation) {
  // Exactly one header, one descriptor and one unit: the smallest block that is accepted. A single
  // allocation then uses it up.
  alignas(16) std::uint8_t small[sizeof(ParseArena) + sizeof(ParseArenaDescriptor) + PARSE_ARENA_UNIT] = {};
  EXPECT_EQ(ParseArenaInit(small, sizeof small - 1), nullptr);
  EXPECT_EQ(ParseArenaInit(small + 1, sizeof small - 1), nullptr) << "misaligned";
  EXPECT_EQ(ParseArenaInit(nullptr, PARSE_ARENA_SIZE), nullptr);
  ParseArena* arena = ParseArenaInit(small, sizeof small);
  ASSERT_NE(arena, nullptr);
  EXPECT_NE(ParseArenaAlloc(arena, PARSE_ARENA_UNIT), nullptr);
  EXPECT_EQ(ParseArenaAlloc(arena, 1), nullptr);
}

host::PlatformConfig SmallMachine() {
  host::PlatformConfig config;
  config.area_size = 0x10000;
  return config;
}

TEST(ParseArenaReservation, TakesOneBlockOfSmmPoolAndASecondReservationOnlyResetsTheHeader) {
  host::Platform machine(SmallMachine());
  // Taken before the reservation, so that AllocatedSince lists only what the reservation took from
  // the pool.
  const std::uint64_t mark = machine.Smram().Mark();
  ParseArena* arena = ParseArenaReserve(machine.Smst(), nullptr);
  ASSERT_NE(arena, nullptr);
  const auto taken = machine.Smram().AllocatedSince(mark);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].address, reinterpret_cast<std::uint64_t>(arena));
  EXPECT_EQ(taken[0].size, PARSE_ARENA_SIZE);
  EXPECT_EQ(taken[0].type, EfiRuntimeServicesData);
  EXPECT_EQ(taken[0].kind, host::SmramBlockKind::Pool);

  // Leaves a recognizable pattern in the region, which shows below when the old contents are
  // really wiped.
  std::uint8_t* p = Alloc(arena, 10);
  std::fill_n(p, 10, 0x5C);
  const std::uint64_t requests = machine.Smram().Requests();
  // Passing the existing arena as the second argument makes the call return that same block with a
  // fresh header. Blocks handed out earlier are forgotten, so pointers to them must not be used
  // afterwards.
  EXPECT_EQ(ParseArenaReserve(machine.Smst(), arena), arena);
  EXPECT_EQ(machine.Smram().Requests(), requests) << "the pool is not asked again";
  EXPECT_EQ(arena->LowestDescriptor, nullptr);
  EXPECT_EQ(arena->HighWater, arena->RegionBase);
  EXPECT_EQ(p[9], 0x5C) << "only the header was reset";
  EXPECT_EQ(Alloc(arena, 1), p);
  EXPECT_EQ(p[9], 0) << "the first allocation after it empties the region";
}

TEST(ParseArenaReservation, WithoutThePoolThereIsNoArenaAndEveryAllocationFails) {
  host::Platform machine(SmallMachine());
  // The hook answers the machine's SMRAM requests with a failure, which has to reach the caller as
  // a null arena.
  machine.Smram().SetHook([](const host::SmramRequest&) { return EFI_OUT_OF_RESOURCES; });
  ParseArena* arena = ParseArenaReserve(machine.Smst(), nullptr);
  EXPECT_EQ(arena, nullptr);
  EXPECT_EQ(ParseArenaAlloc(arena, 1), nullptr);
  EXPECT_EQ(ParseArenaReserve(nullptr, nullptr), nullptr);
}

TEST(ParseArenaReservation, TheDriverEntryReservesTheArena) {
  host::Platform machine(SmallMachine());
  // The arena is looked up through the global driver state, so the entry points must have run
  // before gVarStore is read.
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry, SetupMapSmmEntry}).Succeeded());
  ASSERT_NE(gVarStore.Arena, nullptr);
  const host::SmramAllocation* block = machine.Smram().BlockAt(reinterpret_cast<std::uint64_t>(gVarStore.Arena));
  ASSERT_NE(block, nullptr);
  // Equal addresses show that the arena's header begins the pool block and does not lie somewhere
  // inside it.
  EXPECT_EQ(block->address, reinterpret_cast<std::uint64_t>(gVarStore.Arena));
  EXPECT_EQ(block->size, PARSE_ARENA_SIZE);
  EXPECT_EQ(block->type, EfiRuntimeServicesData);
}

}  // namespace
}  // namespace auth
