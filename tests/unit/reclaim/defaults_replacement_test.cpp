/*
 * Tests which new images CheckDefaultsReplacement accepts in place of the "StdDefaults" variable
 * already in the live store. The fixture writes an image of CurrentRecords into a live area,
 * builds the rig on it and attaches an empty lock list. Each test then varies the records or the
 * image size and passes them through Check, which also expects the scratch pool to be free again.
 * Sizes matter to the byte: the accepted and refused cases are built around how far the
 * "PlatformLang" value grows or shrinks against the image.
 */
#include "varstore/services/defaults_replacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/reclaim/reclaim_rig.h"
#include "varstore/services/variable_lock.h"
#include "varstore/update/scratch_pool.h"

namespace reclaimtest {
namespace {

constexpr std::size_t IMAGE_SIZE = 0x200;

fixture::Head PlatformLang(Bytes value) {
  return {.Name = u"PlatformLang", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = std::move(value), .Flags = RUNTIME};
}
fixture::Head Lang(Bytes value) {
  return {.Name = u"Lang", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = std::move(value), .Flags = RUNTIME};
}
fixture::Head SetupVariable(Bytes value, std::uint8_t flags = 0x80) {
  return {.Name = u"Setup", .Guid = VENDOR_GUID, .Data = std::move(value), .Flags = flags};
}

const Bytes EN_US = {'e', 'n', '-', 'U', 'S', 0};
// 12 bytes against the 6 of EN_US, so it goes with an image of IMAGE_SIZE + 6. EN_US_SHORTER has 4
// bytes and goes with IMAGE_SIZE - 2.
const Bytes EN_US_LONGER = {'e', 'n', '-', 'U', 'S', ';', 'f', 'r', '-', 'F', 'R', 0};
const Bytes EN_US_SHORTER = {'e', 'n', '-', 'U'};
const Bytes ENG = {'e', 'n', 'g'};
const Bytes SETUP = {1, 2, 3, 4};

std::vector<fixture::Head> CurrentRecords() { return {PlatformLang(EN_US), Lang(ENG), SetupVariable(SETUP)}; }

class DefaultsReplacementTest : public ::testing::Test {
 protected:
  DefaultsReplacementTest() : rig_(LiveArea(), Backing::Memory) {
    lockBlock_.assign(VARIABLE_LOCK_LIST_SIZE, 0);
    VariableLockListAttach(&gVarStore.LockList, lockBlock_.data(), lockBlock_.size());
  }

  // Static because it runs while rig_ is being initialized, before the fixture's members exist.
  static fixture::StoreImage LiveArea() {
    fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
    area.Add(DefaultsVariable(u"StdDefaults", DefaultsImage(CurrentRecords(), IMAGE_SIZE)));
    return area;
  }

  EFI_STATUS Check(const std::vector<fixture::Head>& records, std::size_t size = IMAGE_SIZE,
                   std::u16string_view name = u"StdDefaults") {
    fixture::StoreImage image = DefaultsImage(records, size);
    const EFI_STATUS status =
        CheckDefaultsReplacement(&gVarStore.Services, Name(name).data(), image.Size(), image.Data());
    // Holds for refusals as much as for acceptance: no outcome may keep a scratch slot. A test
    // that holds a slot itself therefore can't go through Check.
    EXPECT_TRUE(rig_.ScratchFree());
    return status;
  }

  void Lock(std::u16string_view name, const EFI_GUID& guid) {
    // The lock is registered before SmmLocked is set, so registration sees the flag as the rig
    // left it. A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_EQ(RegisterVariableLock(&gVarStore.LockList, gVarStore.Flags, Name(name).data(), &guid), EFI_SUCCESS);
    gVarStore.Flags.SmmLocked = true;
  }

  LiveRig rig_;
  std::vector<UINT8> lockBlock_;
};

TEST_F(DefaultsReplacementTest, AcceptsSameVariablesDroppedOnesAndAPlatformLangThatAbsorbsTheGrowth) {
  EXPECT_EQ(Check(CurrentRecords()), EFI_SUCCESS);
  EXPECT_EQ(Check({PlatformLang(EN_US), SetupVariable(SETUP)}), EFI_SUCCESS);
  // Two variables are dropped and the third gets new data of the same 4 bytes, all in one image.
  EXPECT_EQ(Check({SetupVariable({9, 9, 9, 9})}), EFI_SUCCESS);  // unlocked data may change
  EXPECT_EQ(Check({PlatformLang(EN_US_LONGER), Lang(ENG), SetupVariable(SETUP)}, IMAGE_SIZE + 6), EFI_SUCCESS);
  EXPECT_EQ(Check({PlatformLang(EN_US_SHORTER), Lang(ENG), SetupVariable(SETUP)}, IMAGE_SIZE - 2), EFI_SUCCESS);
}

TEST_F(DefaultsReplacementTest, RefusesAnyOtherChange) {
  struct RefusedCase {
    const char* what;
    std::vector<fixture::Head> records;
    std::size_t size;
  };
  // 9 bytes, 6 more than ENG. The growth matches the image's exactly, as in the accepted
  // "PlatformLang" case, so only the variable's name can cause the refusal.
  const Bytes eng6 = {'e', 'n', 'g', 'f', 'r', 'a', 'd', 'e', 'u'};
  const RefusedCase cases[] = {
      {"Lang grows with the image", {PlatformLang(EN_US), Lang(eng6), SetupVariable(SETUP)}, IMAGE_SIZE + 6},
      {"PlatformLang grows, the image does not",
       {PlatformLang(EN_US_LONGER), Lang(ENG), SetupVariable(SETUP)},
       IMAGE_SIZE},
      {"the image grows, nothing absorbs it", CurrentRecords(), IMAGE_SIZE + 6},
      {"a variable is added",
       {PlatformLang(EN_US), Lang(ENG), SetupVariable(SETUP), {.Name = u"New", .Guid = VENDOR_GUID, .Data = {1}}},
       IMAGE_SIZE},
      {"attributes change", {PlatformLang(EN_US), Lang(ENG), SetupVariable(SETUP, RUNTIME)}, IMAGE_SIZE},
      {"a size changes", {PlatformLang(EN_US), Lang(ENG), SetupVariable({1, 2, 3})}, IMAGE_SIZE},
  };
  for (const RefusedCase& c : cases) EXPECT_EQ(Check(c.records, c.size), EFI_ACCESS_DENIED) << c.what;
}

// Even an image identical to the current one is refused when one of its variables could
// not be written by SetVariable ("Lang" needs runtime access).
TEST(DefaultsReplacementRulesTest, EveryVariableMustPassTheSetRequestRules) {
  // Unlike Lang(), this leaves Flags at the default of Head. The fixture's live area holds the
  // runtime version, which is why this test builds its own.
  const fixture::Head plainLang = {.Name = u"Lang", .Guid = EFI_GLOBAL_VARIABLE_GUID, .Data = ENG};
  fixture::StoreImage area = fixture::AreaImage(RIG_AREA_SIZE);
  area.Add(DefaultsVariable(u"StdDefaults", DefaultsImage({plainLang}, IMAGE_SIZE)));
  LiveRig rig(area, Backing::Memory);
  fixture::StoreImage same = DefaultsImage({plainLang}, IMAGE_SIZE);
  EXPECT_EQ(CheckDefaultsReplacement(&gVarStore.Services, Name(u"StdDefaults").data(), same.Size(), same.Data()),
            EFI_ACCESS_DENIED);
}

TEST_F(DefaultsReplacementTest, LockedVariablesKeepTheirDataUnlessTheWriteBypassesLocks) {
  Lock(u"Setup", VENDOR_GUID);
  // The same changed image is checked again at the end and accepted. Only CheckVariableLocks
  // differs between the two, so the lock alone causes this refusal.
  EXPECT_EQ(Check({PlatformLang(EN_US), Lang(ENG), SetupVariable({9, 9, 9, 9})}), EFI_ACCESS_DENIED);
  EXPECT_EQ(Check(CurrentRecords()), EFI_SUCCESS);
  gVarStore.Flags.CheckVariableLocks = false;  // the SMM variable protocol's own writes
  EXPECT_EQ(Check({PlatformLang(EN_US), Lang(ENG), SetupVariable({9, 9, 9, 9})}), EFI_SUCCESS);
}

// Compared over the old size only, a locked "PlatformLang" whose new value starts with the
// whole old one would pass with bytes added behind it; a shorter one would be compared with
// whatever the buffer held behind its end. A change of size is a change of data.
TEST_F(DefaultsReplacementTest, ALockedPlatformLangMayNotChangeItsSizeEither) {
  Lock(u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID);
  Bytes extended = EN_US;
  // Keeps the old value's closing 0 at index 5 and adds 6 bytes behind it. EN_US_LONGER would not
  // do here: it has ';' at index 5, so even a compare over the old 6 bytes would find a
  // difference.
  extended.insert(extended.end(), {'f', 'r', '-', 'F', 'R', 0});
  EXPECT_EQ(Check({PlatformLang(extended), Lang(ENG), SetupVariable(SETUP)}, IMAGE_SIZE + 6), EFI_ACCESS_DENIED);
  EXPECT_EQ(Check({PlatformLang(EN_US_SHORTER), Lang(ENG), SetupVariable(SETUP)}, IMAGE_SIZE - 2), EFI_ACCESS_DENIED);
  EXPECT_EQ(Check(CurrentRecords()), EFI_SUCCESS);
}

TEST_F(DefaultsReplacementTest, NoCurrentImageOrNoScratch) {
  // The live area holds only "StdDefaults", so there is nothing to compare a new "MfgDefaults"
  // with.
  EXPECT_EQ(Check(CurrentRecords(), IMAGE_SIZE, u"MfgDefaults"), EFI_NOT_FOUND);
  // With one of the three slots held, the check can take two and fails on the next. It is called
  // directly because Check expects the whole pool to be free.
  UINT8* held = ScratchTake(&gVarStore.Scratch, 1);
  EXPECT_EQ(CheckDefaultsReplacement(&gVarStore.Services, Name(u"StdDefaults").data(), IMAGE_SIZE,
                                     DefaultsImage(CurrentRecords(), IMAGE_SIZE).Data()),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gVarStore.Scratch.InUse, 0x01);  // the two it took went back
  ScratchRelease(&gVarStore.Scratch, held);
}

}  // namespace
}  // namespace reclaimtest
