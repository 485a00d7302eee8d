/*
 * Tests the allocator behind SMM pool and pages, mostly through the SMM services table of a booted
 * or unbooted Platform and once as a bare arena over a plain vector. Allocations go in through the
 * table, and the tests read the arena's own records to see which blocks are outstanding, since
 * when, and of what kind. They also cover placement, reuse, refused arguments and forced failures.
 * In builds with memory poisoning, death tests check that reads just past a block stop the
 * program.
 */
#include "host/smram_arena.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/memory_poison.h"
#include "host/platform.h"

namespace {

using host::Platform;
using host::SmramArena;
using host::SmramBlockKind;

std::uint64_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

class SmramArenaTest : public ::testing::Test {
 protected:
  // The order of these three members matters: the table pointer and the arena reference are both
  // taken from the platform, so it has to be constructed first.
  Platform platform;
  EFI_SMM_SYSTEM_TABLE2* smst = platform.Smst();
  SmramArena& arena = platform.Smram();
};

// A request that frees what it took leaves AllocatedSince(mark) empty; one that forgets a
// block shows exactly that block, with its kind, type and size.
TEST_F(SmramArenaTest, TracksEveryBlockSoALeakShowsItself) {
  void* kept = nullptr;
  // This block is taken before the mark and never freed. It must count as outstanding but stay out
  // of AllocatedSince(mark).
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 40, &kept), EFI_SUCCESS);
  const std::uint64_t mark = arena.Mark();

  void* copy = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 13, &copy), EFI_SUCCESS);
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &pages), EFI_SUCCESS);
  // Sizes count as requested, without alignment or gaps: 40 + 13 + 8192 makes 8245 bytes in 3
  // blocks, the two pages forming one block of 0x2000.
  EXPECT_EQ(arena.Outstanding(), (host::MemoryUsage{3, 40 + 13 + 0x2000}));
  EXPECT_EQ(arena.Outstanding(SmramBlockKind::Pages), (host::MemoryUsage{1, 0x2000}));
  ASSERT_EQ(smst->SmmFreePool(copy), EFI_SUCCESS);

  const auto leaked = arena.AllocatedSince(mark);
  ASSERT_EQ(leaked.size(), 1U);
  EXPECT_EQ(leaked[0].address, pages);
  EXPECT_EQ(leaked[0].kind, SmramBlockKind::Pages);
  EXPECT_EQ(leaked[0].type, EfiRuntimeServicesCode);
  EXPECT_EQ(leaked[0].size, 0x2000U);

  ASSERT_EQ(smst->SmmFreePages(pages, 2), EFI_SUCCESS);
  EXPECT_TRUE(arena.AllocatedSince(mark).empty());
  EXPECT_EQ(arena.Outstanding(), (host::MemoryUsage{1, 40}));
  // The peak stays at 8245 bytes after the frees, while the outstanding total is back to 40.
  EXPECT_EQ(arena.PeakBytes(), 40U + 13 + 0x2000);
}

// SMM pool and pages lie in the SMRAM that EFI_SMM_ACCESS2 reports; boot-services pool lies
// outside it. A driver tells the two apart by exactly this when it gives a block back.
TEST_F(SmramArenaTest, SmmMemoryLiesInTheReportedSmramAndBootPoolOutside) {
  ASSERT_EQ(platform.Boot({}).statuses.size(), 0U);
  void* access = nullptr;
  ASSERT_EQ(platform.SystemTable()->BootServices->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &access),
            EFI_SUCCESS);
  auto* access2 = static_cast<EFI_SMM_ACCESS2_PROTOCOL*>(access);
  // The usual two-step query: a size of 0 fails but reports the room needed, here a single
  // descriptor, and the second call fills it in.
  UINTN mapSize = 0;
  ASSERT_EQ(access2->GetCapabilities(access2, &mapSize, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(mapSize, sizeof(EFI_SMRAM_DESCRIPTOR));
  EFI_SMRAM_DESCRIPTOR smram{};
  ASSERT_EQ(access2->GetCapabilities(access2, &mapSize, &smram), EFI_SUCCESS);
  EXPECT_EQ(smram.PhysicalStart, platform.SmramBase());
  EXPECT_EQ(smram.PhysicalSize, platform.SmramSize());
  // The whole range has to lie inside, and a block that ends exactly at the end of SMRAM still
  // counts as inside.
  auto inSmram = [&](const void* p, std::uint64_t size) {
    return Address(p) >= smram.PhysicalStart && Address(p) + size <= smram.PhysicalStart + smram.PhysicalSize;
  };

  void* pool = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  void* boot = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 100, &pool), EFI_SUCCESS);
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages), EFI_SUCCESS);
  ASSERT_EQ(platform.SystemTable()->BootServices->AllocatePool(EfiBootServicesData, 100, &boot), EFI_SUCCESS);
  EXPECT_TRUE(inSmram(pool, 100));
  EXPECT_TRUE(inSmram(reinterpret_cast<void*>(pages), 0x3000));
  EXPECT_FALSE(inSmram(boot, 1));
  EXPECT_EQ(Address(pool) % SmramArena::POOL_ALIGNMENT, 0U);
  EXPECT_EQ(pages % EFI_PAGE_SIZE, 0U);

  // Each pool hands back only its own blocks.
  EXPECT_EQ(smst->SmmFreePool(boot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.SystemTable()->BootServices->FreePool(pool), EFI_INVALID_PARAMETER);
  // The two refused frees changed nothing, so the 100-byte block is still outstanding until its
  // own pool takes it back.
  EXPECT_EQ(platform.BootMemory().Outstanding(), (host::MemoryUsage{1, 100}));
  EXPECT_EQ(platform.SystemTable()->BootServices->FreePool(boot), EFI_SUCCESS);
  EXPECT_EQ(platform.BootMemory().Outstanding(), host::MemoryUsage{});
}

// SMRAM is never cleared for its next owner: a new block holds the fresh pattern whatever
// the previous owner left, so code that relies on zeroed memory shows up.
TEST_F(SmramArenaTest, FreshBlocksHoldThePatternNotZeroes) {
  void* first = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &first), EFI_SUCCESS);
  // Zeroing the block removes the pattern of the first allocation. Finding the pattern later then
  // means it was written again and not merely left over.
  std::memset(first, 0, 64);
  ASSERT_EQ(smst->SmmFreePool(first), EFI_SUCCESS);
  void* second = nullptr;
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 64, &second), EFI_SUCCESS);
  // The same address matters here: a different block could hold the pattern simply because nobody
  // had touched it yet.
  EXPECT_EQ(second, first) << "first fit reuses the block";
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(static_cast<std::uint8_t*>(second)[i], SmramArena::FRESH_BYTE);
  }
}

TEST_F(SmramArenaTest, RefusesWhatTheSmmCoreRefuses) {
  void* pool = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  EXPECT_EQ(smst->SmmAllocatePool(EfiBootServicesData, 8, &pool), EFI_INVALID_PARAMETER) << "not an SMRAM type";
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, arena.Size() + 1, &pool), EFI_OUT_OF_RESOURCES);
  // The largest possible size checks for overflow: adding alignment or a gap to it would wrap to a
  // small number that seems to fit.
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, ~UINTN{0}, &pool), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiLoaderData, 1, &pages), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 0, &pages), EFI_INVALID_PARAMETER);
  // This many pages, multiplied by the page size, does not fit in a UINTN, so the request must be
  // refused without relying on that product.
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, ~UINTN{0} / 2, &pages),
            EFI_OUT_OF_RESOURCES);

  ASSERT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 4, &pages), EFI_SUCCESS);
  ASSERT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 32, &pool), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePages(pages, 3), EFI_NOT_FOUND) << "pages go back whole";
  // This address is page-aligned but lies one page into the four-page block. It gets
  // EFI_NOT_FOUND, whereas the misaligned address in the next call is an invalid parameter.
  EXPECT_EQ(smst->SmmFreePages(pages + 0x1000, 3), EFI_NOT_FOUND);
  EXPECT_EQ(smst->SmmFreePages(pages + 1, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmmFreePool(reinterpret_cast<void*>(pages)), EFI_INVALID_PARAMETER) << "pages are not pool";
  EXPECT_EQ(smst->SmmFreePages(Address(pool), 1), EFI_INVALID_PARAMETER) << "pool is not page-aligned";
  // The pointer lies inside a live block but is not its start, and only the start address can be
  // freed.
  EXPECT_EQ(smst->SmmFreePool(static_cast<std::uint8_t*>(pool) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smst->SmmFreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmFreePool(pool), EFI_INVALID_PARAMETER) << "a double free is refused";
  EXPECT_EQ(smst->SmmFreePages(pages, 4), EFI_SUCCESS);
  // Nothing remains, so none of the refused requests above took memory and none of the refused
  // frees lost track of a block.
  EXPECT_EQ(arena.Outstanding(), host::MemoryUsage{});
}

TEST_F(SmramArenaTest, PagesAtAnAddressAndBelowALimit) {
  EFI_PHYSICAL_ADDRESS at = arena.Base() + 0x10000;
  ASSERT_EQ(smst->SmmAllocatePages(AllocateAddress, EfiRuntimeServicesData, 2, &at), EFI_SUCCESS);
  EXPECT_EQ(at, arena.Base() + 0x10000);
  // This is the second page of the two-page block just taken, so an exact-address request for it
  // must fail.
  EFI_PHYSICAL_ADDRESS again = at + 0x1000;
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &again), EFI_NOT_FOUND) << "taken";
  // The first address after the arena's end, one past what any block can use.
  EFI_PHYSICAL_ADDRESS outside = arena.Base() + arena.Size();
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &outside), EFI_NOT_FOUND);

  // The limit is the last address the block may use. Four pages from the base cover offsets 0 to
  // 0x3FFF, so they fit exactly and leave no room under the same limit for the single page
  // requested next.
  EFI_PHYSICAL_ADDRESS below = arena.Base() + 0x3FFF;
  ASSERT_EQ(smst->SmmAllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, 4, &below), EFI_SUCCESS);
  EXPECT_EQ(below, arena.Base());
  EFI_PHYSICAL_ADDRESS tooLow = arena.Base() + 0x3FFF;
  EXPECT_EQ(smst->SmmAllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, 1, &tooLow), EFI_NOT_FOUND);
}

// The hook sees every request in order and can fail any of them; a failed request takes
// nothing.
TEST_F(SmramArenaTest, TheHookFailsTheNthRequest) {
  std::vector<host::SmramRequest> seen;
  // The index starts at 0, so the second request is the one that fails. Refused requests are
  // recorded too, which is why three are seen while two blocks exist.
  arena.SetHook([&](const host::SmramRequest& request) {
    seen.push_back(request);
    return request.index == 1 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  });
  void* a = nullptr;
  void* b = nullptr;
  EFI_PHYSICAL_ADDRESS c = 0;
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 10, &a), EFI_SUCCESS);
  EXPECT_EQ(smst->SmmAllocatePool(EfiRuntimeServicesData, 0x18000, &b), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 1, &c), EFI_SUCCESS);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[1].size, 0x18000U);
  EXPECT_EQ(seen[2].kind, SmramBlockKind::Pages);
  // Page requests reach the hook with their size in bytes, not as a page count.
  EXPECT_EQ(seen[2].size, 0x1000U);
  EXPECT_EQ(arena.Outstanding().count, 2U);
}

// The arena fills up and refuses rather than overlapping blocks; the gap after every block
// keeps neighbours apart.
TEST(SmramArenaAlone, BlocksNeverOverlapAndTheArenaRunsOut) {
  // The arena has 16384 bytes, so at most 16 blocks of 1000 would fit even without gaps. The check
  // for more than 10 allows for the space between them.
  std::vector<std::uint8_t> memory(0x4000);
  SmramArena arena(memory.data(), memory.size());
  std::vector<void*> blocks;
  void* block = nullptr;
  while (arena.AllocatePool(EfiRuntimeServicesData, 1000, &block) == EFI_SUCCESS) {
    blocks.push_back(block);
  }
  ASSERT_GT(blocks.size(), 10U);
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // The distance runs from start to start, so it has to cover the 1000 bytes of the earlier
    // block as well as the gap behind it.
    EXPECT_GE(Address(blocks[i]) - Address(blocks[i - 1]), 1000 + SmramArena::GAP);
  }
  EXPECT_LE(Address(blocks.back()) + 1000, Address(memory.data()) + memory.size());
  // Offset 999 is the last byte of the block and still finds its owner; offset 1000 is the first
  // byte of the gap and finds none.
  const host::SmramAllocation* owner = arena.BlockAt(Address(blocks[2]) + 999);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->address, Address(blocks[2]));
  EXPECT_EQ(arena.BlockAt(Address(blocks[2]) + 1000), nullptr) << "the gap belongs to nobody";
  for (void* b : blocks) {
    ASSERT_EQ(arena.FreePool(b), EFI_SUCCESS);
  }
}

}  // namespace

#if defined(HOST_MEMORY_POISONING)
namespace {

// In the sanitizer build a driver that reads one byte past its pool copy, or one byte past
// the communication buffer it was given, stops at that byte.
TEST(SmramArenaPoisoning, StrayReadsStopAtTheFirstByte) {
  // EXPECT_DEATH runs the block in a child process, so the abort does not end the test run, and
  // then matches the sanitizer's message. Index 13 is the first byte after a 13-byte block, so
  // alignment padding must be poisoned too. The volatile read keeps the compiler from dropping the
  // access.
  EXPECT_DEATH(
      {
        Platform platform;
        void* block = nullptr;
        platform.Smst()->SmmAllocatePool(EfiRuntimeServicesData, 13, &block);
        volatile std::uint8_t byte = static_cast<volatile std::uint8_t*>(block)[13];
        (void)byte;
      },
      "use-after-poison");
  // The same check for a communication buffer: 24 bytes are placed at offset 8 of the outside
  // area, and index 24 is the first byte beyond them.
  EXPECT_DEATH(
      {
        Platform platform;
        std::uint8_t* placed = platform.SmiBufferArea().Place(std::vector<std::uint8_t>(24, 0), 8);
        volatile std::uint8_t byte = placed[24];
        (void)byte;
      },
      "use-after-poison");
}

}  // namespace
#endif
