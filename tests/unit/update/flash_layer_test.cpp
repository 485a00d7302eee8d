/*
 * Exercises the operations that keep a store image in memory in step with its flash area: erase,
 * program, load, rewrite and check, plus the scratch pool that erase borrows from. Callers pass
 * addresses inside the image, and the flash variant applies the change at the same offset of the
 * area now serving as main. Which area that is gets decided by a State byte in each area's header;
 * loading picks an area by it, and a rewrite builds in the other area and then switches. The rigs
 * work through the global gVarStore and simulated flash with injected faults. Writes are enabled
 * before Erase or Program, and a rewrite runs from BeginRewrite to EndRewrite.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/little_endian.h"
#include "platform/status_code.h"
#include "tests/support/store_image_builder.h"
#include "tests/unit/update/flash_rig.h"
#include "varstore/update/area_load.h"
#include "varstore/update/flash_status_codes.h"
#include "varstore/update/memory_flash_ops.h"
#include "varstore/update/scratch_pool.h"

namespace test {
namespace {

constexpr std::uint64_t AREA = 0x4000;
// Lies behind the 96-byte header and also behind the 256 bytes a header probe reads, so finding it
// in the image shows that the body of the area was loaded too.
constexpr std::uint64_t MARK = 0x200;  // where the tests leave a recognisable store byte

// Gives the image address that Erase and Program expect; offset 0x1010 here stands for the same
// offset in the main flash area.
std::uint8_t* Img(FlashRig& rig, std::uint64_t offset) { return rig.image.data() + offset; }

// Puts an area straight into flash without touching the image. Stored State bytes used here are
// 0xFC half built, 0xF8 freshly flashed, 0xF0 in use and 0xE0 retired. Each step only clears bits,
// so an area can move on by programming one byte, without an erase.
void FillArea(FlashRig& rig, std::uint64_t area, std::uint8_t stored, std::uint8_t mark) {
  rig.FormatArea(area, stored);
  *rig.FlashAt(area + MARK) = mark;
}

EFI_STATUS Load(FlashRig& rig, bool noRepair = false, std::uint32_t* dataOffset = nullptr) {
  return rig.Load(noRepair, dataOffset);
}

// ---- scratch pool and memory-only operations -------------------------------------------

TEST(ScratchPool, SlotsAreTakenLowestFirstAndBoundedBySlotSize) {
  // The pool hangs off the global gVarStore, so whatever an earlier test left there has to go
  // first.
  VarStoreResetState();
  std::vector<std::uint8_t> pool(300);
  ScratchAttach(&gVarStore.Scratch, pool.data(), pool.size());
  // 300 / 3 is 100, rounded down to 96, which puts the slots at 0, 96 and 192.
  EXPECT_EQ(ScratchSlotSize(&gVarStore.Scratch), 96u) << "a third of the pool, down to a multiple of 8";
  EXPECT_EQ(ScratchTake(&gVarStore.Scratch, 97), nullptr) << "one byte more than a slot";
  std::uint8_t* a = ScratchTake(&gVarStore.Scratch, 96);
  std::uint8_t* b = ScratchTake(&gVarStore.Scratch, 1);
  // A request for 0 bytes still occupies a whole slot, which is why the next take finds none free.
  std::uint8_t* c = ScratchTake(&gVarStore.Scratch, 0);
  EXPECT_EQ(a, pool.data());
  EXPECT_EQ(b, pool.data() + 96);
  EXPECT_EQ(c, pool.data() + 192);
  EXPECT_EQ(ScratchTake(&gVarStore.Scratch, 1), nullptr) << "a fourth take while three are held";
  ScratchRelease(&gVarStore.Scratch, pool.data() + 1);  // not the start of a slot: ignored
  EXPECT_EQ(ScratchTake(&gVarStore.Scratch, 1), nullptr);
  ScratchRelease(&gVarStore.Scratch, b);
  EXPECT_EQ(ScratchTake(&gVarStore.Scratch, 96), b);
}

TEST(ScratchPool, NoPoolGivesNothing) {
  VarStoreResetState();
  // Even a request for 0 bytes fails, so a null result means no slot rather than nothing needed.
  EXPECT_EQ(ScratchTake(&gVarStore.Scratch, 0), nullptr);
}

TEST(MemoryFlashOps, RewriteEmptiesTheStoreButKeepsItsAreaHeader) {
  VarStoreResetState();
  host::StatusCodeRecorder codes;
  gVarStore.Platform.SmmStatusCode = codes.SmmProtocol();
  fixture::Bytes image(0x1000, 0x00);
  fixture::WriteAreaHeader(image, {});
  MemoryBackedOps backed = {MemoryFlashOps.Ops, &gVarStore.Update};
  FlashOps& ops = backed.Ops;
  ASSERT_EQ(ops.BeginRewrite(&ops, image.data(), image.size()), EFI_SUCCESS);
  // The State byte is the last of the 96 header bytes, at 72 + 23 = 95. It ends up as in use, and
  // the store behind it is filled with 0xFF, the erased value.
  EXPECT_EQ(image[72 + 23], 0xF0);
  EXPECT_TRUE(std::all_of(image.begin() + 96, image.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(codes.Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_REWRITE), 1u);

  std::vector<std::uint8_t> bare(64, 0x00);  // no area header: everything goes
  ASSERT_EQ(ops.BeginRewrite(&ops, bare.data(), bare.size()), EFI_SUCCESS);
  EXPECT_TRUE(std::all_of(bare.begin(), bare.end(), [](std::uint8_t b) { return b == 0xFF; }));

  EXPECT_EQ(ops.EndRewrite(&ops, FALSE, image.data()), EFI_SUCCESS);
  EXPECT_EQ(ops.CheckStore(&ops, image.data()), EFI_SUCCESS);
  std::uint32_t offset = 1234;
  EXPECT_EQ(ops.LoadStore(&ops, image.data(), image.size(), FALSE, &offset), EFI_SUCCESS);
  EXPECT_EQ(offset, 1234u) << "the memory variant leaves the data offset alone";
}

// ---- erase and program of the flash variant --------------------------------------------

struct LoadedRig : FlashRig {
  // Starts from a loaded main area and then clears the counters and status codes, so a test counts
  // only its own flash calls and reports.
  explicit LoadedRig(bool withBackup = false) : FlashRig(AREA, withBackup) {
    FillArea(*this, MainArea(), 0xF0, 0x5A);
    if (withBackup) FillArea(*this, BackupArea(), 0xE0, 0x11);
    // A non-fatal check, because googletest's fatal assertions cannot be used in a constructor.
    // The test body therefore still runs after a failed load.
    EXPECT_EQ(FlashRig::Load(), EFI_SUCCESS);
    flash.ResetCounters();
    codes.Clear();
  }
};

TEST(FlashBackedErase, RangeThatIsAlreadyErasedTouchesNoFlash) {
  LoadedRig rig;
  rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0);
  // The range runs from 0x1003 to 0x2803, across a block boundary and with both ends unaligned.
  // Even the read count stays 0, so the image alone shows that it is already erased.
  EXPECT_TRUE(rig.Ops()->Erase(rig.Ops(), Img(rig, 0x1003), 0x1800));
  EXPECT_EQ(rig.flash.Counters().erases + rig.flash.Counters().writes + rig.flash.Counters().reads, 0u);
}

TEST(FlashBackedErase, PartialBlocksAroundTheRangeAreProgrammedBack) {
  LoadedRig rig;
  std::vector<std::uint8_t> pattern(AREA);
  // Neighbouring bytes differ, so data put back at a slightly wrong offset would be noticed.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Flash and image get the same bytes directly, which keeps them in step without adding to the
  // counters checked below.
  std::copy(pattern.begin() + 0x1000, pattern.begin() + 0x2000, rig.FlashAt(rig.MainArea() + 0x1000));
  std::copy(pattern.begin() + 0x1000, pattern.begin() + 0x2000, Img(rig, 0x1000));

  rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0);
  ASSERT_TRUE(rig.Ops()->Erase(rig.Ops(), Img(rig, 0x1010), 32));
  rig.Ops()->DisableWrites(rig.Ops(), nullptr, 0);

  for (std::uint64_t i = 0x1000; i < 0x2000; ++i) {
    const bool erased = i >= 0x1010 && i < 0x1030;
    const std::uint8_t want = erased ? 0xFF : pattern[i];
    ASSERT_EQ(*rig.FlashAt(rig.MainArea() + i), want) << "flash offset " << i;
    ASSERT_EQ(rig.image[i], want) << "image offset " << i;
  }
  EXPECT_EQ(rig.flash.Counters().blocks_erased, 1u);
  // The block spans 0x1000 to 0x2000 and the erased range 0x1010 to 0x1030. That leaves 0x10 bytes
  // in front and 0x2000 - 0x1030 = 0xFD0 behind to be programmed back.
  EXPECT_EQ(rig.flash.Counters().bytes_programmed, 0x10u + 0xFD0u);
  EXPECT_EQ(gVarStore.Scratch.InUse, 0) << "the save buffer is given back";
}

TEST(FlashBackedErase, WholeAlignedBlockNeedsNoScratchBuffer) {
  LoadedRig rig;
  std::fill_n(Img(rig, 0x2000), 0x1000, 0x00);
  std::fill_n(rig.FlashAt(rig.MainArea() + 0x2000), 0x1000, 0x00);
  // One bit per slot, so 0x7 makes any attempt to take a buffer fail; the erase succeeds only
  // because a whole block has nothing to save.
  gVarStore.Scratch.InUse = 0x7;  // every slot held
  rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0);
  EXPECT_TRUE(rig.Ops()->Erase(rig.Ops(), Img(rig, 0x2000), 0x1000));
  EXPECT_TRUE(rig.ImageMatchesFlash());

  // The block was just erased, so without these zeros the call would find nothing to do and
  // succeed without asking for a buffer.
  std::fill_n(Img(rig, 0x2000), 0x10, 0x00);  // a partial block does need one
  EXPECT_FALSE(rig.Ops()->Erase(rig.Ops(), Img(rig, 0x2004), 4));
  EXPECT_EQ(rig.flash.Counters().erases, 1u) << "no flash touched without the save buffer";
}

TEST(FlashBackedErase, FailedEraseShowsWhatFlashHoldsAndIsReportedEvenAtRuntime) {
  LoadedRig rig;
  std::fill_n(rig.FlashAt(rig.MainArea() + 0x3000), 0x100, 0x42);
  std::fill_n(Img(rig, 0x3000), 0x100, 0x42);
  // Erase failures are reported in this phase as well, whereas failures to program or to enable
  // writes are reported only before runtime.
  gVarStore.Flags.RuntimePhase = true;
  rig.flash.Faults().FailNth(host::FlashOpKind::Erase, 1);
  rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0);
  EXPECT_FALSE(rig.Ops()->Erase(rig.Ops(), Img(rig, 0x3000), 0x100));
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_EQ(rig.codes.Count(FLASH_ERROR_TYPE, FLASH_ERROR_WRITE), 1u);
}

struct ProgramFailureCase {
  const char* name;
  bool runtime;
  std::size_t reports;
};

class FlashBackedProgramFailure : public testing::TestWithParam<ProgramFailureCase> {};

// After a failed program the image has to show what is in flash. The byte at 0x300 is therefore
// made to differ beforehand: 0x0F in flash against 0xFF in the image, so finding 0x0F proves it
// was read back and that neither the old image byte nor the source was kept.
TEST_P(FlashBackedProgramFailure, ImageShowsFlashNotTheSource) {
  LoadedRig rig;
  gVarStore.Flags.RuntimePhase = GetParam().runtime;
  *rig.FlashAt(rig.MainArea() + 0x300) = 0x0F;  // what flash really holds
  rig.flash.Faults().FailNth(host::FlashOpKind::Program, 1);
  const std::uint8_t source[4] = {1, 2, 3, 4};
  rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0);
  EXPECT_FALSE(rig.Ops()->Program(rig.Ops(), Img(rig, 0x300), sizeof source, source));
  EXPECT_EQ(rig.image[0x300], 0x0F);
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_EQ(rig.codes.Count(FLASH_ERROR_TYPE, FLASH_ERROR_WRITE), GetParam().reports);

  // The fault hit only the first call. The retry works without an erase because writing 1 over
  // 0x0F only clears bits, and the other three bytes are still 0xFF.
  EXPECT_TRUE(rig.Ops()->Program(rig.Ops(), Img(rig, 0x300), sizeof source, source));
  EXPECT_EQ(rig.image[0x301], 2);
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

INSTANTIATE_TEST_SUITE_P(Phases, FlashBackedProgramFailure,
                         testing::Values(ProgramFailureCase{"BootTime", false, 1},
                                         ProgramFailureCase{"Runtime", true, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FlashBackedEnable, FailedEnableIsReportedOnlyBeforeRuntime) {
  LoadedRig rig;
  rig.flash.Faults().FailNth(host::FlashOpKind::WriteEnable, 1);
  EXPECT_FALSE(rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0));
  EXPECT_EQ(rig.codes.Count(FLASH_ERROR_TYPE, FLASH_ERROR_WRITE), 1u);
  gVarStore.Flags.RuntimePhase = true;
  rig.flash.Faults().FailNth(host::FlashOpKind::WriteEnable, 1);
  EXPECT_FALSE(rig.Ops()->EnableWrites(rig.Ops(), nullptr, 0));
  // The count is still 1 from the first failure; the one at runtime added nothing.
  EXPECT_EQ(rig.codes.Count(FLASH_ERROR_TYPE, FLASH_ERROR_WRITE), 1u);
}

// ---- loading: choosing, repairing and taking areas into use ----------------------------

struct LoadCase {
  // The fields describe both areas before the load and what is expected afterwards. When the
  // result is an error, nothing after it is checked, so such rows leave the rest at the defaults.
  const char* name;
  std::optional<std::uint8_t> main;    // stored State byte, or nothing: erased area
  std::optional<std::uint8_t> backup;  // nothing with hasBackup: erased backup area
  bool hasBackup;
  bool noRepair;
  EFI_STATUS result;
  bool usesBackup = false;                                 // the store now lives in the backup area
  std::uint8_t usedStored = 0;                             // State byte of the area in use afterwards
  // Left empty, the other area's State byte is not compared.
  std::optional<std::uint8_t> otherStored = std::nullopt;  // State byte of the other area afterwards
  std::uint8_t mark = 0;  // store byte expected in the image (0xFF: re-created empty)
};

class LoadStoreCases : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadStoreCases, ChoosesAndRepairs) {
  const LoadCase& c = GetParam();
  FlashRig rig(AREA, c.hasBackup);
  if (c.main) FillArea(rig, rig.MainArea(), *c.main, 0xA1);
  if (c.hasBackup && c.backup) FillArea(rig, rig.BackupArea(), *c.backup, 0xB2);
  const std::uint64_t main = rig.MainArea();
  const std::uint64_t backup = rig.BackupArea();

  std::uint32_t dataOffset = 0;
  EXPECT_EQ(Load(rig, c.noRepair, &dataOffset), c.result);
  // Only errors stop here. The taken-into-use and re-created results have to be non-error codes,
  // or their rows would skip every check below unnoticed.
  if (EfiError(c.result)) return;
  const std::uint64_t used = c.usesBackup ? backup : main;
  // The rig's MainArea() and BackupArea() are fixed places in flash, while ops.MainArea is the
  // area currently playing the main role, so the two differ once the backup is in use.
  EXPECT_EQ(rig.ops.MainArea, used);
  EXPECT_EQ(rig.StoredState(used), c.usedStored);
  EXPECT_EQ(rig.ImageState(), c.usedStored);
  if (c.otherStored) {
    EXPECT_EQ(rig.StoredState(c.usesBackup ? main : backup), *c.otherStored);
  }
  EXPECT_EQ(rig.image[MARK], c.mark);
  EXPECT_EQ(dataOffset, 96u);
  EXPECT_TRUE(rig.ImageMatchesFlash());
  // Programming can only turn 1 bits into 0, so each State change made by the load has to be
  // reachable from the byte already stored.
  EXPECT_EQ(rig.flash.SetBitFaults().count, 0u) << "no program ever tried to set a bit";
}

// The rows give an order of preference: freshly flashed 0xF8 beats in use 0xF0, which beats
// retired 0xE0, which beats half built 0xFC. Taking 0xF8 into use turns it into 0xF0 and a
// competing 0xF0 into 0xE0. With a backup area, re-creating ends in the backup with the main area
// retired, the same end state as a rewrite; without one, the main area itself is rebuilt. With
// noRepair nothing is written, so an erased area is an error.
INSTANTIATE_TEST_SUITE_P(
    Areas, LoadStoreCases,
    testing::Values(
        LoadCase{"MainInUse", 0xF0, std::nullopt, false, false, EFI_SUCCESS, false, 0xF0, std::nullopt, 0xA1},
        LoadCase{"FreshMainTakenIntoUse", 0xF8, std::nullopt, false, false, LOAD_STORE_TAKEN_INTO_USE, false, 0xF0,
                 std::nullopt, 0xA1},
        LoadCase{"FreshMainLeftAloneWithNoRepair", 0xF8, std::nullopt, false, true, EFI_SUCCESS, false, 0xF8,
                 std::nullopt, 0xA1},
        LoadCase{"ErasedMainRecreated", std::nullopt, std::nullopt, false, false, LOAD_STORE_RECREATED, false, 0xF0,
                 std::nullopt, 0xFF},
        LoadCase{"ErasedMainWithNoRepair", std::nullopt, std::nullopt, false, true, EFI_VOLUME_CORRUPTED},
        LoadCase{"MainBeatsDeletedBackup", 0xF0, 0xE0, true, false, EFI_SUCCESS, false, 0xF0, 0xE0, 0xA1},
        LoadCase{"BackupBeatsDeletedMain", 0xE0, 0xF0, true, false, EFI_SUCCESS, true, 0xF0, 0xE0, 0xB2},
        LoadCase{"BackupBeatsHalfBuiltMain", 0xFC, 0xE0, true, false, EFI_SUCCESS, true, 0xE0, 0xFC, 0xB2},
        // A re-flashed backup (0x07) against a main area in use: the backup is taken into use
        // and the old main area is retired, so the next boot keeps the re-flashed store.
        LoadCase{"ReflashedBackupTakenIntoUseAndMainRetired", 0xF0, 0xF8, true, false, LOAD_STORE_TAKEN_INTO_USE,
                 true, 0xF0, 0xE0, 0xB2},
        LoadCase{"ReflashedMainTakenIntoUseAndBackupRetired", 0xF8, 0xF0, true, false, LOAD_STORE_TAKEN_INTO_USE,
                 false, 0xF0, 0xE0, 0xA1},
        LoadCase{"NeitherAreaUsableRecreated", std::nullopt, std::nullopt, true, false, LOAD_STORE_RECREATED, true,
                 0xF0, 0xE0, 0xFF}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LoadStore, TakingAReflashedAreaIntoUseSurvivesTheNextBoot) {
  FlashRig rig(AREA, true);
  FillArea(rig, rig.MainArea(), 0xF0, 0xA1);
  FillArea(rig, rig.BackupArea(), 0xF8, 0xB2);
  ASSERT_EQ(Load(rig), LOAD_STORE_TAKEN_INTO_USE);

  // Acts as a reboot: the roles return to their starting places and the image is wiped, so the
  // next load can rely only on the State bytes in flash.
  FlashBackedOpsInit(&rig.ops, rig.MainArea(), rig.BackupArea(), rig.protocol.Interface(), &gVarStore.Update);
  std::fill(rig.image.begin(), rig.image.end(), 0);
  // The first load already stored 0xF0 and 0xE0, so this one has nothing to take into use and
  // returns plain success.
  ASSERT_EQ(Load(rig), EFI_SUCCESS);
  EXPECT_EQ(rig.ops.MainArea, rig.BackupArea());
  EXPECT_EQ(rig.image[MARK], 0xB2) << "the re-flashed contents are the ones loaded";
}

TEST(LoadStore, ImageTooSmallForTheHeaderProbes) {
  FlashRig rig(AREA, true);
  // Each probe needs 256 bytes of the buffer. With 300 the main probe fits, but a second one for
  // the backup would need 512 in all; with 255 not even the first fits, so nothing is read.
  std::vector<std::uint8_t> small(300);
  EXPECT_EQ(rig.Ops()->LoadStore(rig.Ops(), small.data(), small.size(), FALSE, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Ops()->LoadStore(rig.Ops(), small.data(), 255, FALSE, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.flash.Counters().bytes_read, 256u) << "only the main probe was read";
}

TEST(LoadStore, AreaOfAnotherSizeIsRefused) {
  FlashRig rig(AREA, false);
  FillArea(rig, rig.MainArea(), 0xF0, 0xA1);
  // Offset 32 of the header holds the area's length. A header that is otherwise usable but claims
  // twice the real size is refused, not repaired by re-creating the store.
  StoreLe64(rig.FlashAt(rig.MainArea() + 32), AREA * 2);
  EXPECT_EQ(Load(rig), EFI_INVALID_PARAMETER);
}

TEST(LoadStore, FailedReadIsReturned) {
  FlashRig rig(AREA, false);
  FillArea(rig, rig.MainArea(), 0xF0, 0xA1);
  // The first read succeeds, so the failure strikes once loading is under way, and its status
  // comes back to the caller instead of leading to a re-created store.
  rig.flash.Faults().FailNth(host::FlashOpKind::Read, 2);
  EXPECT_EQ(Load(rig), EFI_DEVICE_ERROR);
}

// ---- rewrite: building the new store and switching over --------------------------------

struct RewriteRig : FlashRig {
  // The old store carries 0xA1 and the retired backup 0x11, so each possible source of a loaded
  // byte can be told apart. Status codes are cleared, but the flash counters are not.
  RewriteRig() : FlashRig(AREA, true) {
    FillArea(*this, MainArea(), 0xF0, 0xA1);
    FillArea(*this, BackupArea(), 0xE0, 0x11);
    EXPECT_EQ(FlashRig::Load(), EFI_SUCCESS);
    codes.Clear();
  }

  // The whole rewrite of a store that ends up holding `mark`.
  EFI_STATUS Rewrite(std::uint8_t mark) {
    // EndRewrite runs even when BeginRewrite or the program failed, with TRUE to say that the new
    // store must not be used. The first failure is the one returned; the result of EndRewrite
    // counts only when everything before it worked.
    EFI_STATUS begun = Ops()->BeginRewrite(Ops(), image.data(), image.size());
    if (!EfiError(begun)) {
      Ops()->EnableWrites(Ops(), nullptr, 0);
      if (!Ops()->Program(Ops(), image.data() + MARK, 1, &mark)) begun = EFI_DEVICE_ERROR;
      Ops()->DisableWrites(Ops(), nullptr, 0);
    }
    const EFI_STATUS ended = Ops()->EndRewrite(Ops(), EfiError(begun) ? TRUE : FALSE, image.data());
    return EfiError(begun) ? begun : ended;
  }
};

TEST(Rewrite, BuildsInTheOtherAreaAndSwitchesWithTwoStateBytes) {
  RewriteRig rig;
  // The area roles trade places during the rewrite, so the old main area is noted down first.
  const std::uint64_t oldMain = rig.MainArea();
  ASSERT_EQ(rig.Rewrite(0x77), EFI_SUCCESS);
  EXPECT_EQ(rig.ops.MainArea, rig.BackupArea());
  EXPECT_EQ(rig.ops.BackupArea, oldMain);
  EXPECT_EQ(rig.StoredState(rig.ops.MainArea), 0xF0);
  EXPECT_EQ(rig.StoredState(oldMain), 0xE0);
  EXPECT_EQ(*rig.FlashAt(oldMain + MARK), 0xA1) << "the old store stays readable until reused";
  EXPECT_EQ(rig.image[MARK], 0x77);
  EXPECT_TRUE(rig.ImageMatchesFlash());
  EXPECT_EQ(rig.codes.Count(EFI_PROGRESS_CODE, FLASH_PROGRESS_REWRITE), 1u);
}

TEST(Rewrite, FailedRewriteReturnsTheAreasToTheirRoles) {
  RewriteRig rig;
  const std::uint64_t main = rig.ops.MainArea;
  const std::uint64_t backup = rig.ops.BackupArea;
  ASSERT_EQ(rig.Ops()->BeginRewrite(rig.Ops(), rig.image.data(), rig.image.size()), EFI_SUCCESS);
  // BeginRewrite has already swapped the roles, so programs made during the rewrite land in the
  // new area while the old store stays intact.
  EXPECT_EQ(rig.ops.MainArea, backup);
  EXPECT_EQ(rig.Ops()->EndRewrite(rig.Ops(), TRUE, rig.image.data()), EFI_SUCCESS);
  EXPECT_EQ(rig.ops.MainArea, main);
  EXPECT_EQ(rig.ops.BackupArea, backup);
  EXPECT_EQ(rig.StoredState(main), 0xF0);
  // A State of 0xFC loses even to a retired area on the next load, so the leftovers need no
  // cleaning up.
  EXPECT_EQ(rig.StoredState(backup), 0xFC) << "the half-built area is never preferred";
}

TEST(Rewrite, RewriteThatFailsBeforeTheSwapLeavesTheRolesAlone) {
  RewriteRig rig;
  // With the header gone, the first erase concerns the main area itself and comes before the swap,
  // which is how the fault below hits the earlier stage.
  std::fill_n(rig.image.begin(), 96, 0x00);  // no valid header: the main area gets one first
  const std::uint64_t main = rig.ops.MainArea;
  rig.flash.Faults().FailNth(host::FlashOpKind::Erase, 1);
  EXPECT_EQ(rig.Ops()->BeginRewrite(rig.Ops(), rig.image.data(), rig.image.size()), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.ops.MainArea, main);
  EXPECT_EQ(rig.Ops()->EndRewrite(rig.Ops(), TRUE, rig.image.data()), EFI_SUCCESS);
  EXPECT_EQ(rig.ops.MainArea, main) << "nothing was swapped, so nothing is swapped back";
  // The zeroed header in the image differed from flash, so a match now means the failed call
  // brought the image back in line.
  EXPECT_TRUE(rig.ImageMatchesFlash());
}

TEST(Rewrite, RewriteThatFailsAfterTheSwapHandsTheOldAreaBackAtOnce) {
  RewriteRig rig;
  const std::uint64_t main = rig.ops.MainArea;
  // Here the image header is valid, so the first erase already belongs to the other area and
  // happens after the swap.
  rig.flash.Faults().FailNth(host::FlashOpKind::Erase, 1);  // erasing the area to build in
  EXPECT_EQ(rig.Ops()->BeginRewrite(rig.Ops(), rig.image.data(), rig.image.size()), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.ops.MainArea, main) << "a caller that gives up here keeps writing to the area in use";
  EXPECT_EQ(rig.Ops()->EndRewrite(rig.Ops(), TRUE, rig.image.data()), EFI_SUCCESS);
  // BeginRewrite has undone its own swap, so EndRewrite must not swap a second time, which would
  // make the half-built area main.
  EXPECT_EQ(rig.ops.MainArea, main);
}

TEST(Rewrite, FailedSwitchFallsBackToTheOldArea) {
  RewriteRig rig;
  const std::uint64_t main = rig.ops.MainArea;
  ASSERT_EQ(rig.Ops()->BeginRewrite(rig.Ops(), rig.image.data(), rig.image.size()), EFI_SUCCESS);
  // Armed only after BeginRewrite, so the programs that built the new header do not use up the
  // fault.
  rig.flash.Faults().FailNth(host::FlashOpKind::Program, 1);  // retiring the old area
  EXPECT_EQ(rig.Ops()->EndRewrite(rig.Ops(), FALSE, rig.image.data()), EFI_DEVICE_ERROR);
  // A failed switch leaves the rewrite open; the caller ends it with a second call that passes
  // TRUE, and this brings the old area back.
  EXPECT_EQ(rig.Ops()->EndRewrite(rig.Ops(), TRUE, rig.image.data()), EFI_SUCCESS);
  EXPECT_EQ(rig.ops.MainArea, main);
  EXPECT_EQ(rig.StoredState(main), 0xF0) << "the old area is still the one in use";
}

// A power cut at any flash call of a rewrite, between calls or tearing the call it
// interrupts, leaves one usable area that the next load picks: the old store or the
// complete new one, never neither.
TEST(Rewrite, PowerCutAtEveryCallLeavesTheOldOrTheNewStore) {
  std::uint64_t changes = 0;
  {
    // A run without faults counts the calls that change flash, which gives the number of cut
    // points. Reads are left out because losing power during one changes nothing stored.
    RewriteRig clean;
    clean.flash.ResetCounters();
    ASSERT_EQ(clean.Rewrite(0x77), EFI_SUCCESS);
    changes = clean.flash.Counters().writes + clean.flash.Counters().erases;
  }
  // Keeps the loops from passing emptily if the counters ever stopped counting.
  ASSERT_GT(changes, 4u);
  for (const auto mode : {host::FlashPowerCut::BetweenCalls, host::FlashPowerCut::TearNextCall}) {
    for (std::uint64_t cut = 0; cut < changes; ++cut) {
      RewriteRig rig;
      // A cut of 0 strikes at the very first change and changes - 1 at the last, so each call is
      // hit once in both modes.
      rig.flash.Faults().CutPowerAfter(cut, mode);
      const EFI_STATUS status = rig.Rewrite(0x77);
      rig.flash.RestorePower();

      FlashBackedOpsInit(&rig.ops, rig.MainArea(), rig.BackupArea(), rig.protocol.Interface(), &gVarStore.Update);
      std::fill(rig.image.begin(), rig.image.end(), 0);
      // With noRepair the load only chooses and writes nothing. Plain success therefore means that
      // the cut itself left a usable area, not that the load repaired one.
      ASSERT_EQ(Load(rig, /*noRepair=*/true), EFI_SUCCESS) << "cut " << cut;
      const std::uint8_t mark = rig.image[MARK];
      // 0x11 would be the stale backup and 0xFF a new store that was switched to before its
      // contents were written.
      EXPECT_TRUE(mark == 0xA1 || mark == 0x77) << "cut " << cut << " left store byte " << int(mark);
      // The rule holds in one direction only: a rewrite that reported failure may still leave the
      // new store in use if the cut came late in the switch.
      if (status == EFI_SUCCESS) {
        EXPECT_EQ(mark, 0x77) << "cut " << cut << ": an acknowledged rewrite was lost";
      }
    }
  }
}

// ---- checking the image against flash ----------------------------------------------------

struct CheckCase {
  const char* name;
  bool hasBackup;
  // An empty value leaves the area as the load left it, so only the areas named by a row change
  // behind the image's back.
  std::optional<std::uint8_t> mainNow;  // stored State byte in flash after the load
  std::optional<std::uint8_t> backupNow;
  EFI_STATUS result;
};

class CheckStoreCases : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckStoreCases, TellsARefreshFromDamage) {
  const CheckCase& c = GetParam();
  FlashRig rig(AREA, c.hasBackup);
  FillArea(rig, rig.MainArea(), 0xF0, 0xA1);
  if (c.hasBackup) FillArea(rig, rig.BackupArea(), 0xE0, 0x11);
  ASSERT_EQ(Load(rig), EFI_SUCCESS);
  // Rewrites flash directly after the load, so the image still shows the former State byte and the
  // check has to notice the difference.
  if (c.mainNow) FillArea(rig, rig.MainArea(), *c.mainNow, 0xC3);
  if (c.backupNow) FillArea(rig, rig.BackupArea(), *c.backupNow, 0xC4);
  EXPECT_EQ(rig.Ops()->CheckStore(rig.Ops(), rig.image.data()), c.result);
}

// A freshly flashed 0xF8 in either area means that new contents are waiting to be loaded, even if
// the main area is now retired or is still unchanged and in use. A main area at 0xFC or 0xFF with
// no fresh area beside it counts as damage.
INSTANTIATE_TEST_SUITE_P(
    States, CheckStoreCases,
    testing::Values(CheckCase{"Unchanged", false, std::nullopt, std::nullopt, EFI_SUCCESS},
                    CheckCase{"UnchangedWithDeletedBackup", true, std::nullopt, std::nullopt, EFI_SUCCESS},
                    CheckCase{"MainReflashed", false, 0xF8, std::nullopt, EFI_MEDIA_CHANGED},
                    CheckCase{"MainDamaged", false, 0xFC, std::nullopt, EFI_VOLUME_CORRUPTED},
                    CheckCase{"BackupReflashedOverDeletedMain", true, 0xE0, 0xF8, EFI_MEDIA_CHANGED},
                    CheckCase{"BackupReflashedWhileMainInUse", true, std::nullopt, 0xF8, EFI_MEDIA_CHANGED},
                    CheckCase{"MainStateLostWithBackup", true, 0xFF, std::nullopt, EFI_VOLUME_CORRUPTED}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CheckStore, ImageWithoutAUsableHeaderIsRefused) {
  FlashRig rig(AREA, false);
  FillArea(rig, rig.MainArea(), 0xF0, 0xA1);
  ASSERT_EQ(Load(rig), EFI_SUCCESS);
  // Only the image is altered and flash still holds a usable area, so the refusal comes from the
  // image's own header.
  rig.image[72 + 23] = 0xFC;
  EXPECT_EQ(rig.Ops()->CheckStore(rig.Ops(), rig.image.data()), EFI_INVALID_PARAMETER);
  rig.image[40] = 0;
  EXPECT_EQ(rig.Ops()->CheckStore(rig.Ops(), rig.image.data()), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace test
