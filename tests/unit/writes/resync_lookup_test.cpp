// Before it writes, SetVariable makes sure the image still stands for what flash holds: a
// store rebuilt from flash is looked up again, and one rebuilt twice is not written.
#include <gtest/gtest.h>

#include "tests/unit/writes/writes_rig.h"
#include "varstore/update/working_copy.h"

namespace writestest {
namespace {

inline constexpr std::uint8_t STORED_FRESH = 0xF8;  // reads as 0x07: written from outside

fixture::StoreImage RunningArea() {
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("v1"), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"Old", .Guid = VENDOR_GUID, .Data = Text("old"), .Flags = FLAGS_RUNTIME});
  return area;
}

// A firmware update wrote a new store: V sits elsewhere in it, "Old" is gone.
fixture::StoreImage ReflashedArea() {
  fixture::StoreImage area = fixture::AreaImage(0x1000, {.State = STORED_FRESH});
  area.Add({.Name = u"Pad", .Guid = VENDOR_GUID, .Data = Filled(40, 0x50), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"V", .Guid = VENDOR_GUID, .Data = Text("flashed"), .Flags = FLAGS_RUNTIME});
  return area;
}

struct ReflashCase {
  const char* what;
  std::u16string name;
  UINT32 attributes;
  Bytes data;
  EFI_STATUS status;
  std::optional<Bytes> value;
};

void PrintTo(const ReflashCase& c, std::ostream* os) { *os << c.what; }

class ReflashTest : public ::testing::TestWithParam<std::tuple<ReflashCase, Backing>> {};

// The first lookup found the variable in the old image; after the reload only the second
// lookup's pointers are valid.
TEST_P(ReflashTest, TheWriteIsLookedUpAgainInTheReflashedStore) {
  const auto& [c, backing] = GetParam();
  WritesRig rig(RunningArea(), {.backing = backing});
  rig.WriteArea(rig.MainArea(), ReflashedArea());

  EXPECT_EQ(rig.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.status);
  EXPECT_EQ(rig.Get(c.name, VENDOR_GUID), c.value);
  EXPECT_EQ(rig.Get(u"Pad", VENDOR_GUID), Filled(40, 0x50));
  EXPECT_EQ(rig.Get(u"Old", VENDOR_GUID), std::nullopt) << "an ordinary variable does not survive a re-flash";
  EXPECT_TRUE(rig.ImageMatchesFlash());
  const auto booted = rig.Reboot();
  EXPECT_EQ(ValueIn(booted->store, c.name, VENDOR_GUID), c.value);
  EXPECT_TRUE(rig.ScratchFree());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ReflashTest,
    ::testing::Combine(
        ::testing::Values(
            ReflashCase{"update", u"V", NV_BS_RT, Text("new"), EFI_SUCCESS, Text("new")},
            ReflashCase{"append", u"V", NV_BS_RT | APPEND, Text("+"), EFI_SUCCESS, Text("flashed+")},
            ReflashCase{"delete", u"V", 0, {}, EFI_SUCCESS, std::nullopt},
            ReflashCase{"delete of a variable the re-flash dropped", u"Old", 0, {}, EFI_NOT_FOUND, std::nullopt}),
        ::testing::Values(Backing::OneArea, Backing::TwoAreas)));

// A store whose flash keeps disagreeing with the image after each reload.
unsigned gMismatchesLeft = 0;
FlashOps gScriptedOps{};

EFI_STATUS EFIAPI ScriptedCheckStore(FlashOps*, UINT8*) {
  if (gMismatchesLeft == 0) return EFI_SUCCESS;
  --gMismatchesLeft;
  return EFI_VOLUME_CORRUPTED;
}

TEST(ResyncLookupTest, AStoreRebuiltInBothPassesIsNotWritten) {
  struct Case {
    unsigned mismatches;
    EFI_STATUS status;
    const char* value;
  };
  for (const Case& c : {Case{0, EFI_SUCCESS, "new"}, Case{1, EFI_SUCCESS, "new"}, Case{2, EFI_DEVICE_ERROR, "v1"}}) {
    WritesRig rig(RunningArea());
    gScriptedOps = *WorkingCopyOps();
    gScriptedOps.CheckStore = ScriptedCheckStore;
    rig.Live()->Ops = &gScriptedOps;
    gMismatchesLeft = c.mismatches;

    EXPECT_EQ(rig.Set(u"V", VENDOR_GUID, NV_BS_RT, Text("new")), c.status) << c.mismatches;
    EXPECT_EQ(rig.Get(u"V", VENDOR_GUID), Text(c.value));
    EXPECT_EQ(gMismatchesLeft, 0u);
    EXPECT_TRUE(rig.ScratchFree());
  }
}

}  // namespace
}  // namespace writestest
