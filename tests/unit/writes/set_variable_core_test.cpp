// The store decisions of SetVariable: which store a write lands in, deletes, the defaults
// special cases, the refusals, and a name cache that reads the same as a walk of the stores.
#include <gtest/gtest.h>

#include <array>
#include <cctype>

#include "tests/unit/writes/writes_rig.h"
#include "varstore/store/nvar_record.h"

namespace writestest {
namespace {

const std::vector<std::u16string> kNames = {u"InLive", u"Both", u"OnlyDefault", u"Fresh", u"InVolatile"};

fixture::StoreImage DefaultsOfStandardArea() {
  return DefaultsImage({
      {.Name = u"OnlyDefault", .Guid = VENDOR_GUID, .Data = Text("def"), .Flags = FLAGS_RUNTIME},
      {.Name = u"Both", .Guid = VENDOR_GUID, .Data = Text("default"), .Flags = FLAGS_RUNTIME},
  });
}

// "InLive" only in the live store, "Both" in the live store and in "StdDefaults",
// "OnlyDefault" only in "StdDefaults".
fixture::StoreImage StandardArea(std::size_t size = 0x1000) {
  fixture::StoreImage area = fixture::AreaImage(size);
  area.Add({.Name = u"InLive", .Guid = VENDOR_GUID, .Data = Text("live"), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"Both", .Guid = VENDOR_GUID, .Data = Text("live"), .Flags = FLAGS_RUNTIME});
  area.Add(DefaultsVariable(u"StdDefaults", DefaultsOfStandardArea()));
  return area;
}

// Every read through the cache must equal what a walk of the store table reads.
void ExpectCacheAgrees(const WritesRig& rig) {
  for (const auto& name : kNames) {
    EXPECT_EQ(rig.Get(name, VENDOR_GUID), rig.WalkGet(name, VENDOR_GUID)) << std::string(name.begin(), name.end());
  }
}

struct PlacementCase {
  const char* what;
  std::u16string name;
  UINT32 attributes;
  Bytes data;
  EFI_STATUS status;
  std::optional<Bytes> live;  // the live store's own copy afterwards
  std::optional<Bytes> volatileCopy;
  std::optional<Bytes> read;  // what GetVariable answers afterwards
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.what; }

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, LandsInTheRightStore) {
  const PlacementCase& c = GetParam();
  WritesRig rig(StandardArea());
  ASSERT_EQ(rig.Set(u"InVolatile", VENDOR_GUID, BS_RT, Text("vol")), EFI_SUCCESS);
  const UINT8* liveEnd = rig.Live()->RecordsEnd;

  EXPECT_EQ(rig.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.status);
  EXPECT_EQ(rig.LiveValue(c.name, VENDOR_GUID), c.live);
  EXPECT_EQ(rig.VolatileValue(c.name, VENDOR_GUID), c.volatileCopy);
  EXPECT_EQ(rig.Get(c.name, VENDOR_GUID), c.read);
  if (EfiError(c.status)) {
    EXPECT_EQ(rig.Live()->RecordsEnd, liveEnd) << "a refused write changes nothing";
  }
  ExpectCacheAgrees(rig);
  EXPECT_TRUE(rig.ScratchFree());
}

const Bytes kNew = Text("new");
const Bytes kTen = Filled(10, 0x5A);

INSTANTIATE_TEST_SUITE_P(
    Writes, PlacementTest,
    ::testing::Values(
        PlacementCase{"new non-volatile", u"Fresh", NV_BS_RT, kNew, EFI_SUCCESS, kNew, std::nullopt, kNew},
        PlacementCase{"new volatile", u"Fresh", BS_RT, kNew, EFI_SUCCESS, std::nullopt, kNew, kNew},
        PlacementCase{"update live", u"InLive", NV_BS_RT, kNew, EFI_SUCCESS, kNew, std::nullopt, kNew},
        PlacementCase{"append live", u"InLive", NV_BS_RT | APPEND, kNew, EFI_SUCCESS, Text("livenew"), std::nullopt,
                      Text("livenew")},
        PlacementCase{"update volatile", u"InVolatile", BS_RT, kNew, EFI_SUCCESS, std::nullopt, kNew, kNew},
        PlacementCase{"append volatile", u"InVolatile", BS_RT | APPEND, kNew, EFI_SUCCESS, std::nullopt,
                      Text("volnew"), Text("volnew")},
        PlacementCase{"live variable written volatile", u"InLive", BS_RT, kNew, EFI_INVALID_PARAMETER, Text("live"),
                      std::nullopt, Text("live")},
        PlacementCase{"volatile variable written non-volatile", u"InVolatile", NV_BS_RT, kNew, EFI_INVALID_PARAMETER,
                      std::nullopt, Text("vol"), Text("vol")},
        PlacementCase{"runtime flag differs from the stored one", u"InLive", NV_BS, kNew, EFI_INVALID_PARAMETER,
                      Text("live"), std::nullopt, Text("live")},
        PlacementCase{"delete live", u"InLive", 0, {}, EFI_SUCCESS, std::nullopt, std::nullopt, std::nullopt},
        PlacementCase{"delete volatile", u"InVolatile", 0, {}, EFI_SUCCESS, std::nullopt, std::nullopt, std::nullopt},
        PlacementCase{"delete with data but without boot access", u"InLive", EFI_VARIABLE_NON_VOLATILE, kTen,
                      EFI_SUCCESS, std::nullopt, std::nullopt, std::nullopt},
        PlacementCase{"delete of a live copy shows the default again",
                      u"Both",
                      0,
                      {},
                      EFI_SUCCESS,
                      std::nullopt,
                      std::nullopt,
                      Text("default")},
        PlacementCase{
            "delete of an absent variable", u"Fresh", 0, {}, EFI_NOT_FOUND, std::nullopt, std::nullopt, std::nullopt},
        PlacementCase{"delete of a variable only a default store holds",
                      u"OnlyDefault",
                      0,
                      {},
                      EFI_NOT_FOUND,
                      std::nullopt,
                      std::nullopt,
                      Text("def")},
        PlacementCase{"default value written again", u"OnlyDefault", NV_BS_RT, Text("def"), EFI_SUCCESS, std::nullopt,
                      std::nullopt, Text("def")},
        PlacementCase{"default overridden", u"OnlyDefault", NV_BS_RT, kNew, EFI_SUCCESS, kNew, std::nullopt, kNew},
        PlacementCase{"variable with a default created volatile", u"OnlyDefault", BS_RT, kNew, EFI_INVALID_PARAMETER,
                      std::nullopt, std::nullopt, Text("def")},
        PlacementCase{"append to a default-only variable keeps the default in front", u"OnlyDefault",
                      NV_BS_RT | APPEND, kNew, EFI_SUCCESS, Text("defnew"), std::nullopt, Text("defnew")}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(SetVariableCoreTest, WritingTheDefaultValueAgainWritesNothing) {
  WritesRig rig(StandardArea());
  const UINT8* liveEnd = rig.Live()->RecordsEnd;
  const std::size_t records = RecordCount(*rig.Live());
  EXPECT_EQ(rig.Set(u"OnlyDefault", VENDOR_GUID, NV_BS_RT, Text("def")), EFI_SUCCESS);
  EXPECT_EQ(rig.Live()->RecordsEnd, liveEnd);
  EXPECT_EQ(RecordCount(*rig.Live()), records);
}

TEST(SetVariableCoreTest, TooMuchDataIsRefusedBeforeAnythingElseDeletesIncluded) {
  WritesRig rig(StandardArea());
  const Bytes big = Filled(0x10000, 0x11);
  EXPECT_EQ(rig.Core(u"InLive", VENDOR_GUID, NV_BS_RT, big), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Core(u"InLive", VENDOR_GUID, 0, big), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Core(u"InLive", VENDOR_GUID, 0x27, big), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.Get(u"InLive", VENDOR_GUID), Text("live"));
}

TEST(SetVariableCoreTest, ANameLargerThanTheTargetStoreIsRefused) {
  WritesRig rig(StandardArea(), {.volatileSize = 0x1000});
  const std::u16string tooLong(0x800, u'N');  // 0x1002 bytes with its NUL
  EXPECT_EQ(rig.Core(tooLong, VENDOR_GUID, BS_RT, Text("x")), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RecordCount(*rig.Volatile()), 0u);
  EXPECT_TRUE(rig.ScratchFree());
}

TEST(SetVariableCoreTest, TheDefaultsVariablesCannotBeDeleted) {
  WritesRig rig(StandardArea());
  EXPECT_EQ(rig.Delete(u"StdDefaults", NVRAM_DEFAULTS_GUID), EFI_WRITE_PROTECTED);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def"));
  // The same name under another GUID is an ordinary variable.
  ASSERT_EQ(rig.Set(u"StdDefaults", VENDOR_GUID, NV_BS_RT, Text("plain")), EFI_SUCCESS);
  EXPECT_EQ(rig.Delete(u"StdDefaults", VENDOR_GUID), EFI_SUCCESS);
}

// A replacement image may change values but not sizes or the set of variables; an accepted
// one is what the default store shows at once.
TEST(SetVariableCoreTest, ReplacingTheDefaultsImageIsCheckedAndReopensTheDefaultStore) {
  WritesRig rig(StandardArea());
  const fixture::StoreImage grown = DefaultsImage({
      {.Name = u"OnlyDefault", .Guid = VENDOR_GUID, .Data = Text("defx"), .Flags = FLAGS_RUNTIME},
      {.Name = u"Both", .Guid = VENDOR_GUID, .Data = Text("default"), .Flags = FLAGS_RUNTIME},
  });
  EXPECT_EQ(rig.Set(u"StdDefaults", NVRAM_DEFAULTS_GUID, NV_BS, grown.Image()), EFI_ACCESS_DENIED);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def"));

  const fixture::StoreImage changed = DefaultsImage({
      {.Name = u"OnlyDefault", .Guid = VENDOR_GUID, .Data = Text("DEF"), .Flags = FLAGS_RUNTIME},
      {.Name = u"Both", .Guid = VENDOR_GUID, .Data = Text("DEFAULT"), .Flags = FLAGS_RUNTIME},
  });
  ASSERT_EQ(rig.Set(u"StdDefaults", NVRAM_DEFAULTS_GUID, NV_BS, changed.Image()), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("DEF"));
  ASSERT_EQ(rig.Delete(u"Both", VENDOR_GUID), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"Both", VENDOR_GUID), Text("DEFAULT"));
  ExpectCacheAgrees(rig);
}

// The image is checked and written from a copy in SMM pool; without room for it the write
// is refused before the store is touched.
TEST(SetVariableCoreTest, ADefaultsImageWithoutRoomForItsCopyIsRefused) {
  WritesRig rig(StandardArea());
  const fixture::StoreImage changed = DefaultsImage({
      {.Name = u"OnlyDefault", .Guid = VENDOR_GUID, .Data = Text("DEF"), .Flags = FLAGS_RUNTIME},
      {.Name = u"Both", .Guid = VENDOR_GUID, .Data = Text("DEFAULT"), .Flags = FLAGS_RUNTIME},
  });
  const Bytes before = rig.LiveImage();
  rig.Pool().FailAllocation = 0;
  EXPECT_EQ(rig.Set(u"StdDefaults", NVRAM_DEFAULTS_GUID, NV_BS, changed.Image()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.LiveImage(), before);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def"));
  EXPECT_EQ(rig.Pool().Outstanding(), 0u);
}

TEST(SetVariableCoreTest, ANewDefaultsImageOpensNoStoreUntilTheNextBoot) {
  fixture::StoreImage area = fixture::AreaImage(0x1000);
  area.Add({.Name = u"InLive", .Guid = VENDOR_GUID, .Data = Text("live"), .Flags = FLAGS_RUNTIME});
  WritesRig rig(area);
  const UINT32 stores = gVarStore.Stores.StoreCount;
  ASSERT_EQ(rig.Set(u"StdDefaults", NVRAM_DEFAULTS_GUID, NV_BS, DefaultsOfStandardArea().Image()), EFI_SUCCESS);
  EXPECT_EQ(gVarStore.Stores.StoreCount, stores);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), std::nullopt);
  EXPECT_TRUE(rig.Get(u"StdDefaults", NVRAM_DEFAULTS_GUID).has_value());
}

// With "StdDefaults" (start-up bit 2) or "MfgDefaults" (bit 0) in front of the live store a
// write goes to the live store while reads keep answering the default in front.
TEST(SetVariableCoreTest, ADefaultStoreInFrontKeepsAnsweringReads) {
  for (const UINT32 flags : {STARTUP_DEFAULTS_FIRST, STARTUP_MANUFACTURING}) {
    fixture::StoreImage area = StandardArea();
    area.Add(DefaultsVariable(u"MfgDefaults", DefaultsOfStandardArea()));
    WritesRig rig(area, {.startupFlags = flags});
    ASSERT_EQ(rig.Set(u"OnlyDefault", VENDOR_GUID, NV_BS_RT, kNew), EFI_SUCCESS) << flags;
    EXPECT_EQ(rig.LiveValue(u"OnlyDefault", VENDOR_GUID), kNew);
    EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def"));
    ASSERT_EQ(rig.Set(u"Both", VENDOR_GUID, NV_BS_RT, kNew), EFI_SUCCESS);
    EXPECT_EQ(rig.Get(u"Both", VENDOR_GUID), Text("default"));
    ExpectCacheAgrees(rig);
  }
}

// With start-up bit 0 alone "StdDefaults" stands behind the live store: the live copy a
// write creates is the one a read sees, through the cache as through the walk.
TEST(SetVariableCoreTest, ADefaultStoreBehindTheLiveStoreGivesWayToTheWrite) {
  fixture::StoreImage area = StandardArea();
  area.Add(DefaultsVariable(u"MfgDefaults", DefaultsImage({})));
  WritesRig rig(area, {.startupFlags = STARTUP_MANUFACTURING});
  ASSERT_EQ(rig.Set(u"OnlyDefault", VENDOR_GUID, NV_BS_RT, kNew), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), kNew);
  ExpectCacheAgrees(rig);
  ASSERT_EQ(rig.Delete(u"OnlyDefault", VENDOR_GUID), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def"));
  ExpectCacheAgrees(rig);
}

// Without a signature service nothing authenticated is written: a request for an
// authenticated variable is unsupported, and a change to a stored one that does not carry its
// authentication attribute, or an empty delete of it, is a security violation.
TEST(SetVariableCoreTest, WithoutTheSignatureServiceNothingAuthenticatedIsWritten) {
  fixture::StoreImage area = StandardArea();
  std::array<std::uint8_t, 32> keyHash{};
  keyHash.fill(0x44);
  area.Add({.Name = u"Signed",
            .Guid = VENDOR_GUID,
            .Data = Text("signed"),
            .Flags = FLAGS_RUNTIME | NVAR_REC_AUTH,
            .Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, 7, keyHash)});
  struct Case {
    std::u16string name;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {u"Fresh", NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Filled(64, 1), EFI_UNSUPPORTED},
      {u"Fresh", NV_BS_RT | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, Filled(64, 1), EFI_UNSUPPORTED},
      {u"InLive", NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Filled(64, 1), EFI_UNSUPPORTED},
      {u"Signed", NV_BS_RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, Filled(64, 1), EFI_UNSUPPORTED},
      {u"Signed", NV_BS_RT, kNew, EFI_SECURITY_VIOLATION},
      {u"Signed", NV_BS_RT | APPEND, kNew, EFI_SECURITY_VIOLATION},
      {u"Signed", 0, {}, EFI_SECURITY_VIOLATION},
  };
  for (const Case& c : cases) {
    WritesRig rig(area);
    const UINT8* liveEnd = rig.Live()->RecordsEnd;
    EXPECT_EQ(rig.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.expected);
    EXPECT_EQ(rig.Live()->RecordsEnd, liveEnd);
    EXPECT_EQ(rig.Get(u"Signed", VENDOR_GUID), Text("signed"));
  }
}

TEST(SetVariableCoreTest, AfterTheEndOfBootVolatileVariablesCannotBeDeleted) {
  WritesRig rig(StandardArea());
  ASSERT_EQ(rig.Set(u"InVolatile", VENDOR_GUID, BS_RT, Text("vol")), EFI_SUCCESS);
  gVarStore.Flags.RuntimePhase = true;
  EXPECT_EQ(rig.Delete(u"InVolatile", VENDOR_GUID), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.VolatileValue(u"InVolatile", VENDOR_GUID), Text("vol"));
  EXPECT_EQ(rig.Delete(u"InLive", VENDOR_GUID), EFI_SUCCESS);
}

// After the end of boot the OS may not reach a variable it cannot see, unless the runtime
// view was lifted.
TEST(SetVariableCoreTest, TheRuntimeOnlyViewHidesBootTimeVariablesFromWrites) {
  fixture::StoreImage area = StandardArea();
  area.Add({.Name = u"BootOnly", .Guid = VENDOR_GUID, .Data = Text("boot")});
  WritesRig rig(area);
  gVarStore.Flags.RuntimePhase = true;
  EXPECT_EQ(rig.Set(u"BootOnly", VENDOR_GUID, NV_BS_RT, kNew), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.Delete(u"BootOnly", VENDOR_GUID), EFI_INVALID_PARAMETER);
  gVarStore.Flags.EnforceRuntimeAccess = false;
  EXPECT_EQ(rig.Set(u"BootOnly", VENDOR_GUID, NV_BS, kNew), EFI_SUCCESS);
  EXPECT_EQ(rig.LiveValue(u"BootOnly", VENDOR_GUID), kNew);
}

// A store without Ops cannot be written: the variable keeps its value.
TEST(SetVariableCoreTest, AStoreThatCannotBeWrittenIsUnsupported) {
  WritesRig rig(StandardArea());
  ASSERT_EQ(rig.Set(u"InVolatile", VENDOR_GUID, BS_RT, Text("vol")), EFI_SUCCESS);
  rig.Volatile()->Ops = nullptr;
  EXPECT_EQ(rig.Core(u"InVolatile", VENDOR_GUID, 0, {}), EFI_UNSUPPORTED);
  EXPECT_EQ(rig.Get(u"InVolatile", VENDOR_GUID), Text("vol"));
}

// Without a cache every lookup walks the stores; the writes behave the same.
TEST(SetVariableCoreTest, WritesWorkWithoutANameCache) {
  WritesRig rig(StandardArea(), {.nameCache = false});
  ASSERT_EQ(rig.Set(u"Fresh", VENDOR_GUID, NV_BS_RT, kNew), EFI_SUCCESS);
  ASSERT_EQ(rig.Set(u"OnlyDefault", VENDOR_GUID, NV_BS_RT | APPEND, Text("+")), EFI_SUCCESS);
  ASSERT_EQ(rig.Delete(u"Both", VENDOR_GUID), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"Fresh", VENDOR_GUID), kNew);
  EXPECT_EQ(rig.Get(u"OnlyDefault", VENDOR_GUID), Text("def+"));
  EXPECT_EQ(rig.Get(u"Both", VENDOR_GUID), Text("default"));
}

// A rewrite from outside cut short can leave two heads of one variable in the live store.
// Every lookup without the cache (after the end of boot, or for a name the cache has no node
// for) takes the first of them, so the cache answers with it too and a write lands in its
// chain: the value written is the one read with the cache and without it.
TEST(SetVariableCoreTest, AWriteToAVariableWithTwoHeadsGoesToTheOneEveryLookupFinds) {
  fixture::StoreImage area = StandardArea();
  area.Add({.Name = u"Twice", .Guid = VENDOR_GUID, .Data = Text("first"), .Flags = FLAGS_RUNTIME});
  area.Add({.Name = u"Twice", .Guid = VENDOR_GUID, .Data = Text("second"), .Flags = FLAGS_RUNTIME});
  WritesRig rig(area);
  EXPECT_EQ(rig.Get(u"Twice", VENDOR_GUID), Text("first"));
  ASSERT_EQ(rig.Set(u"Twice", VENDOR_GUID, NV_BS_RT, kNew), EFI_SUCCESS);
  EXPECT_EQ(rig.Get(u"Twice", VENDOR_GUID), kNew);
  EXPECT_EQ(rig.WalkGet(u"Twice", VENDOR_GUID), kNew);
}

}  // namespace
}  // namespace writestest
