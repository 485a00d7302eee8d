/*
 * Tests how the table of stores is put together and how its default stores are found again after
 * the live store has been rewritten. A default store lies as record data inside the live image, so
 * its entry points into that image and goes stale when records move. The re-open tests work on the
 * global gVarStore in a fixed order: build the table, rewrite and rescan the live store, re-open,
 * compare. Entries are told apart mainly by the address of their image.
 */
#include "varstore/store/store_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"
#include "varstore/store/nvar_record.h"

namespace {

using fixture::Head;
using fixture::StoreImage;
using namespace storetest;
using storetest::PrintTo;

constexpr std::size_t DEFAULTS_NAME_BYTES = 12;  // "StdDefaults" or "MfgDefaults" and the NUL, 8-bit

// A live store holding the default stores it is asked for, each with one variable named
// after it, and a volatile store.
struct Stores {
  StoreImage Std{64};
  StoreImage Mfg{64};
  StoreImage Live{1024};
  StoreImage Volatile{256};
  // Offset of the defaults record in Live, 0 when it is absent. Another record is added before it
  // in each layout, so a real one never lies at 0.
  std::size_t StdHead = 0;
  std::size_t MfgHead = 0;

  Stores(bool withStd, bool withMfg) {
    Std.Add(Head{.Name = u"FromStd", .Guid = GUID_A});
    Mfg.Add(Head{.Name = u"FromMfg", .Guid = GUID_A});
    Live.Add(Head{.Name = u"Live", .Guid = GUID_A});
    if (withMfg) MfgHead = Live.Add(DefaultsVariable(u"MfgDefaults", Mfg));
    if (withStd) StdHead = Live.Add(DefaultsVariable(u"StdDefaults", Std));
    Volatile.Add(Head{.Name = u"Memory", .Guid = GUID_A});
  }

  // Which store an entry is, told by where its image lies.
  std::string Kind(const NvramStore& entry) {
    // An entry whose variable is gone has the live image's address with size 0, so only the size
    // tells it from the live store.
    if (entry.Image == Live.Data()) return entry.ImageSize == 0 ? "empty" : "live";
    if (entry.Image == Volatile.Data()) return "volatile";
    // The nested image starts 11 + 12 = 23 bytes into the record. The head is tested first because
    // 0 means there is no such record.
    if (StdHead != 0 && entry.Image == Live.Data() + StdHead + 11 + DEFAULTS_NAME_BYTES) return "std";
    if (MfgHead != 0 && entry.Image == Live.Data() + MfgHead + 11 + DEFAULTS_NAME_BYTES) return "mfg";
    return "?";
  }

  std::vector<std::string> Order(const NvramStoreTable& table) {
    std::vector<std::string> kinds;
    for (UINT32 i = 0; i < table.StoreCount; ++i) kinds.push_back(Kind(table.Stores[i]));
    return kinds;
  }
};

struct OrderCase {
  const char* What;
  UINT32 Flags;
  bool Std;
  bool Mfg;
  std::vector<std::string> Order;
  // 0x01 is the non-volatile flag; 0x04 is added when bit 0 or bit 2 of Flags is set, even if the
  // default store that bit asks for is missing.
  UINT8 LiveFlags;
};

class StoreTableBuild : public testing::TestWithParam<OrderCase> {};

TEST_P(StoreTableBuild, PutsTheStoresInTheOrderTheStartupFlagsSelect) {
  const auto& c = GetParam();
  Stores stores(c.Std, c.Mfg);
  // Opened without a scan, so the RecordsEnd checked below has to come from the build.
  const NvramStore live = Open(stores.Live, NV, false);
  const NvramStore memory = Open(stores.Volatile, VOLATILE);
  NvramStoreTable table;
  table.Cursor = 3;
  NvramStoreTableBuild(&table, c.Flags, &live, &memory);

  EXPECT_EQ(stores.Order(table), c.Order);
  EXPECT_EQ(table.StartupFlags, c.Flags);
  EXPECT_EQ(table.Cursor, 0u);
  ASSERT_NE(table.Live, nullptr);
  EXPECT_EQ(stores.Kind(*table.Live), "live");
  EXPECT_EQ(table.Live->StoreFlags, c.LiveFlags);
  EXPECT_EQ(table.Live->RecordsEnd, stores.Live.Data() + stores.Live.Cursor()) << "the live entry is scanned";
  ASSERT_NE(table.Volatile, nullptr);
  EXPECT_EQ(stores.Kind(*table.Volatile), "volatile");
  EXPECT_EQ(table.Volatile->StoreFlags, 0);
  for (UINT32 i = 0; i < table.StoreCount; ++i) {
    const std::string kind = stores.Kind(table.Stores[i]);
    if (kind == "std" || kind == "mfg") {
      EXPECT_EQ(table.Stores[i].StoreFlags, 0x07);
      EXPECT_EQ(table.Stores[i].Ops, nullptr);
    }
  }
}

// Bit 0 puts the Mfg store in front and bit 2 the Std store, Mfg first if both are set. Without
// bit 2 Std still follows the live store, whereas Mfg without bit 0 is left out. A store whose
// variable is missing is skipped; 0x0A sets only bits 1 and 3 and so acts like 0x00.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTableBuild,
    testing::Values(OrderCase{"neither bit", 0x00, true, true, {"live", "std", "volatile"}, 0x01},
                    OrderCase{"bit 0", 0x01, true, true, {"mfg", "live", "std", "volatile"}, 0x05},
                    OrderCase{"bit 2", 0x04, true, true, {"std", "live", "volatile"}, 0x05},
                    OrderCase{"bits 0 and 2", 0x05, true, true, {"mfg", "std", "live", "volatile"}, 0x05},
                    OrderCase{"other bits do not count", 0x0A, true, true, {"live", "std", "volatile"}, 0x01},
                    OrderCase{"bit 0 without MfgDefaults", 0x01, true, false, {"live", "std", "volatile"}, 0x05},
                    OrderCase{"bit 2 without StdDefaults", 0x05, false, true, {"mfg", "live", "volatile"}, 0x05},
                    OrderCase{"no defaults", 0x00, false, false, {"live", "volatile"}, 0x01}),
    CaseName());

TEST(StoreTableBuild, LeavesTheVolatileStoreOutWhenThereIsNone) {
  Stores stores(true, false);
  const NvramStore live = Open(stores.Live, NV, false);
  NvramStoreTable table;
  NvramStoreTableBuild(&table, 0, &live, nullptr);
  EXPECT_EQ(stores.Order(table), (std::vector<std::string>{"live", "std"}));
  EXPECT_EQ(table.Volatile, nullptr);
}

TEST(StoreTableAppend, RefusesAnEleventhStore) {
  StoreImage image(64);
  const NvramStore store = Open(image);
  NvramStoreTable table;
  for (UINT32 i = 0; i < NVRAM_STORE_TABLE_SIZE; ++i) ASSERT_NE(NvramStoreTableAppend(&table, &store), nullptr);
  EXPECT_EQ(NvramStoreTableAppend(&table, &store), nullptr);
  EXPECT_EQ(table.StoreCount, NVRAM_STORE_TABLE_SIZE);
}

// ---- re-opening after the live store moved ------------------------------------------

class ReopenDefaults : public testing::Test {
 protected:
  // Rewrites the live image as a reclaim would: the same variables at other offsets.
  void Relayout(Stores& stores, bool withStd, bool withMfg) {
    StoreImage moved(stores.Live.Size());
    moved.Add(Head{.Name = u"Filler", .Guid = GUID_B, .Data = fixture::Bytes(30, 0)});
    stores.MfgHead = withMfg ? moved.Add(DefaultsVariable(u"MfgDefaults", stores.Mfg)) : 0;
    stores.StdHead = withStd ? moved.Add(DefaultsVariable(u"StdDefaults", stores.Std)) : 0;
    // Overwrites the bytes in place, so the live entry's address stays right while the default
    // entries still point at the old offsets.
    stores.Live.Put(0, moved.Image());
    // The live entry must be initialised and scanned again before the re-open looks for the
    // defaults variables. It comes from gVarStore, so a DriverTable must exist by now.
    NvramStore* live = gVarStore.Stores.Live;
    NvramStoreInit(live);
    NvramFindFreeSpace(live);
  }
};

TEST_F(ReopenDefaults, PointsEveryDefaultStoreAtItsVariablesNewData) {
  Stores stores(true, true);
  // Declared after the images, so it is destroyed first and resets the global state while they
  // still exist.
  DriverTable driver(stores.Live, &stores.Volatile, 0x01);
  driver.Table().Cursor = 2;
  Relayout(stores, true, true);
  NvramReopenDefaultStores(&gVarStore.Stores);
  EXPECT_EQ(stores.Order(driver.Table()), (std::vector<std::string>{"mfg", "live", "std", "volatile"}));
  EXPECT_EQ(driver.Table().Cursor, 0u);
  // Matching a record through entry 2 shows that the view can be read, not only that its address
  // is right.
  const auto fromStd = Name(u"FromStd");
  EXPECT_TRUE(
      NvarMatchName(NvramFirstVariable(&driver.Store(2)), fromStd.data(), &GUID_A, &driver.Store(2), nullptr));
}

TEST_F(ReopenDefaults, LeavesAnEmptyViewForAVariableThatHasGoneAndReopensItWhenItIsBack) {
  Stores stores(true, true);
  DriverTable driver(stores.Live, &stores.Volatile, 0x00);
  Relayout(stores, false, true);
  NvramReopenDefaultStores(&gVarStore.Stores);
  // MfgDefaults is still there but must not take the place of the missing store. The slot stays,
  // so the volatile store keeps its index.
  EXPECT_EQ(stores.Order(driver.Table()), (std::vector<std::string>{"live", "empty", "volatile"}));
  EXPECT_EQ(driver.Store(1).StoreFlags, 0x07);
  EXPECT_EQ(NvramFirstVariable(&driver.Store(1)), nullptr);

  Relayout(stores, true, true);
  NvramReopenDefaultStores(&gVarStore.Stores);
  EXPECT_EQ(stores.Order(driver.Table()), (std::vector<std::string>{"live", "std", "volatile"}));
}

// With bit 0 set and no "MfgDefaults", the only default store is "StdDefaults". Naming the
// entries by their position would re-open it as "MfgDefaults" and lose it.
TEST_F(ReopenDefaults, ReopensEachEntryUnderItsOwnName) {
  Stores stores(true, false);
  DriverTable driver(stores.Live, &stores.Volatile, 0x01);
  ASSERT_EQ(stores.Order(driver.Table()), (std::vector<std::string>{"live", "std", "volatile"}));
  Relayout(stores, true, false);
  NvramReopenDefaultStores(&gVarStore.Stores);
  EXPECT_EQ(stores.Order(driver.Table()), (std::vector<std::string>{"live", "std", "volatile"}));
}

TEST_F(ReopenDefaults, LeavesOtherEntriesAlone) {
  Stores stores(true, false);
  DriverTable driver(stores.Live, &stores.Volatile, 0x00);
  StoreImage elsewhere(64);
  // Has the flags of a default store but an image outside the live one, so it must be left alone.
  NvramStore outside = Open(elsewhere, 0x07);
  NvramStoreTableAppend(&driver.Table(), &outside);
  NvramStore* mostlyDefaults = NvramStoreTableAppend(&driver.Table(), &driver.Store(1));
  // Lies inside the live store but lacks 0x04: an entry is re-opened only with the full 0x07.
  mostlyDefaults->StoreFlags = 0x03;
  const NvramStore before = *mostlyDefaults;
  Relayout(stores, true, false);
  NvramReopenDefaultStores(&gVarStore.Stores);
  EXPECT_EQ(driver.Store(3).Image, elsewhere.Data());
  // Still the old offset, compared directly because Kind knows only the new ones. Entry 1 has
  // moved, which shows that the re-open did run.
  EXPECT_EQ(driver.Store(4).Image, before.Image);
  EXPECT_EQ(stores.Kind(driver.Store(1)), "std");
}

}  // namespace
