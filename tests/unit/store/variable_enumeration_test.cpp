#include "varstore/store/variable_enumeration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Head;
using fixture::StoreImage;
using namespace storetest;
using storetest::PrintTo;

struct Entry {
  std::u16string Name;
  UINT32 Store;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << '"' << std::string(entry.Name.begin(), entry.Name.end()) << "\"@" << entry.Store;
}

// Drives GetNextVariableName as a caller does, from the empty name to EFI_NOT_FOUND. A
// caller that is handed the empty name starts over, so more calls than variables mean a loop.
std::vector<Entry> Enumerate(bool runtimeOnly = false) {
  NvramStoreTable& table = gVarStore.Stores;
  std::vector<Entry> seen;
  CHAR16 name[64] = {};
  EFI_GUID guid = {};
  for (int calls = 0; calls < 50; ++calls) {
    UINTN size = sizeof name;
    const EFI_STATUS status =
        NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, runtimeOnly);
    if (status == EFI_NOT_FOUND) {
      EXPECT_EQ(name[0], 0) << "the buffer of the last call begins with a NUL";
      EXPECT_EQ(table.Cursor, 0u);
      return seen;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
    if (status != EFI_SUCCESS) return seen;
    EXPECT_EQ(size, sizeof(CHAR16) * (std::u16string(name).size() + 1));
    seen.push_back({name, table.Cursor});
  }
  ADD_FAILURE() << "the enumeration does not end";
  return seen;
}

// Std holds "A" and "Both"; the live store holds "Both", "L" and the defaults variable;
// the volatile store holds "T".
struct ShadowStores {
  StoreImage Std{128};
  StoreImage Live{512};
  StoreImage Volatile{128};
  ShadowStores() {
    Std.Add(Head{.Name = u"A", .Guid = GUID_A});
    Std.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Live.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Live.Add(Head{.Name = u"L", .Guid = GUID_A});
    Live.Add(DefaultsVariable(u"StdDefaults", Std));
    Volatile.Add(Head{.Name = u"T", .Guid = GUID_A});
  }
};

TEST(Enumeration, HidesWhatAnEarlierStoreHoldsInAStoreMarkedSo) {
  ShadowStores stores;
  {
    DriverTable driver(stores.Live, &stores.Volatile, STARTUP_DEFAULTS_FIRST);  // Std, live (0x05), volatile
    EXPECT_EQ(Enumerate(), (std::vector<Entry>{{u"A", 0}, {u"Both", 0}, {u"L", 1}, {u"StdDefaults", 1}, {u"T", 2}}));
  }
  {
    DriverTable driver(stores.Live, &stores.Volatile, 0);  // live, Std (0x07), volatile
    EXPECT_EQ(Enumerate(), (std::vector<Entry>{{u"Both", 0}, {u"L", 0}, {u"StdDefaults", 0}, {u"A", 1}, {u"T", 2}}));
  }
}

TEST(Enumeration, CopiesEightBitNamesWidenedAndUtf16NamesAsStored) {
  StoreImage live(256);
  live.Add(Head{.Name = u"Caf\u00e9", .Guid = GUID_A});
  live.Add(Head{.Name = u"\u4e2d\u6587", .Guid = GUID_B});
  DriverTable driver(live, nullptr, 0);
  EXPECT_EQ(Enumerate(), (std::vector<Entry>{{u"Caf\u00e9", 0}, {u"\u4e2d\u6587", 0}}));
}

TEST(Enumeration, RefusesANameNoStoreHolds) {
  ShadowStores stores;
  DriverTable driver(stores.Live, &stores.Volatile, 0);
  CHAR16 name[16] = u"Nowhere";
  EFI_GUID guid = GUID_A;
  UINTN size = sizeof name;
  NvramStoreTable& table = driver.Table();
  EXPECT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::u16string(name), u"Nowhere");
  EXPECT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, nullptr, false),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramGetNextVariableName(nullptr, name, &guid, table.StoreCount, table.Stores, nullptr, false),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramGetNextVariableName(&size, nullptr, &guid, table.StoreCount, table.Stores, nullptr, false),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramGetNextVariableName(&size, name, nullptr, table.StoreCount, table.Stores, nullptr, false),
            EFI_INVALID_PARAMETER);
}

// The next name lies in the next store: the buffer was already set to start that store
// over, and must show the caller's name again so the retry continues where it was.
TEST(Enumeration, RestoresTheNameWhenTheBufferIsTooSmallAndContinuesOnTheRetry) {
  ShadowStores stores;
  DriverTable driver(stores.Live, &stores.Volatile, 0);
  NvramStoreTable& table = driver.Table();
  CHAR16 name[16] = u"StdDefaults";
  EFI_GUID guid = NVRAM_DEFAULTS_GUID;
  UINTN size = 2;  // "A" needs 4
  EXPECT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::u16string(name), u"StdDefaults");
  EXPECT_EQ(table.Cursor, 0u) << "still the store the name came from, not the one that answered";
  // The retry resumes in the live store after "StdDefaults" and goes on into the default store.
  ASSERT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"A");
  EXPECT_EQ(table.Cursor, 1u);
}

TEST(Enumeration, StartsOverFromACursorBeyondTheTable) {
  ShadowStores stores;
  DriverTable driver(stores.Live, &stores.Volatile, 0);
  NvramStoreTable& table = driver.Table();
  table.Cursor = 7;
  CHAR16 name[16] = u"L";
  EFI_GUID guid = GUID_A;
  UINTN size = sizeof name;
  ASSERT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"StdDefaults");
}

TEST(Enumeration, ListsOnlyRuntimeVariablesInTheRuntimeView) {
  StoreImage live(256);
  live.Add(Head{.Name = u"BootOnly", .Guid = GUID_A});
  live.Add(Head{.Name = u"Rt1", .Guid = GUID_A, .Flags = 0x81});
  live.Add(Head{.Name = u"Boot2", .Guid = GUID_A});
  live.Add(Head{.Name = u"Rt2", .Guid = GUID_A, .Flags = 0x81});
  DriverTable driver(live, nullptr, 0);
  EXPECT_EQ(Enumerate(true), (std::vector<Entry>{{u"Rt1", 0}, {u"Rt2", 0}}));

  NvramStoreTable& table = driver.Table();
  CHAR16 name[16] = u"Boot2";
  EFI_GUID guid = GUID_A;
  UINTN size = sizeof name;
  EXPECT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, nullptr, true),
            EFI_INVALID_PARAMETER);
}

// ---- records whose name cannot be handed out -------------------------------------------

struct SkipCase {
  const char* What;
  Head Odd;
};

class EnumerationSkips : public testing::TestWithParam<SkipCase> {};

// An empty name would tell the caller to start over, so it is skipped like a name that is
// not terminated inside its record; otherwise the enumeration would never end.
TEST_P(EnumerationSkips, RecordsWhoseNameCannotBeHandedOut) {
  StoreImage live(256);
  live.Add(Head{.Name = u"Before", .Guid = GUID_A});
  const std::size_t odd = live.Add(GetParam().Odd);
  live.Add(Head{.Name = u"After", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  EXPECT_EQ(Enumerate(), (std::vector<Entry>{{u"Before", 0}, {u"After", 0}}));

  CHAR16 name[16] = {};
  EFI_GUID guid = {};
  UINTN size = sizeof name;
  ASSERT_EQ(NvramCopyNameOut(live.Data() + odd, name, &size, &guid, &driver.Store(0), false), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"After");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnumerationSkips,
    testing::Values(SkipCase{"empty 8-bit name", Head{.Name = u"", .Guid = GUID_A, .Data = {1}}},
                    SkipCase{"empty UTF-16 name", Head{.Name = u"", .Guid = GUID_A, .Ascii = false}},
                    SkipCase{"name not terminated in the record", Head{.Guid = GUID_A, .RawName = Bytes{'Q', 'Q'}}},
                    SkipCase{"GUID entry outside the image", Head{.Name = u"Lost", .Guid = GUID_A, .GuidIndex = 99}}),
    CaseName());

// The shadow check must see the record that is handed out: stepping past an empty name after
// the check would hand out a shadowed copy a second time.
TEST(Enumeration, ChecksShadowingOnTheRecordItHandsOut) {
  StoreImage std(128);
  std.Add(Head{.Name = u"X", .Guid = GUID_A});
  StoreImage live(512);
  live.Add(Head{.Name = u"", .Guid = GUID_A});
  live.Add(Head{.Name = u"X", .Guid = GUID_A});
  live.Add(DefaultsVariable(u"StdDefaults", std));
  DriverTable driver(live, nullptr, STARTUP_DEFAULTS_FIRST);
  EXPECT_EQ(Enumerate(), (std::vector<Entry>{{u"X", 0}, {u"StdDefaults", 1}}));
}

TEST(Enumeration, CarriesOnPastAVariableDeletedBetweenCalls) {
  StoreImage live(256);
  const std::size_t first = live.Add(Head{.Name = u"One", .Guid = GUID_A});
  live.Add(Head{.Name = u"Two", .Guid = GUID_A});
  DriverTable driver(live, nullptr, 0);
  NvramStoreTable& table = driver.Table();
  CHAR16 name[16] = {};
  EFI_GUID guid = {};
  UINTN size = sizeof name;
  ASSERT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_SUCCESS);
  ASSERT_EQ(std::u16string(name), u"One");
  live.Retire(first);
  size = sizeof name;
  ASSERT_EQ(NvramGetNextVariableName(&size, name, &guid, table.StoreCount, table.Stores, &table.Cursor, false),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Two");

  // A cursor record from some other image is not trusted: the name is searched for.
  StoreImage other(256);
  other.Add(Head{.Name = u"Two", .Guid = GUID_A});
  table.Stores[0].LastFound = other.Data();
  UINT8* next = nullptr;
  const auto one = Name(u"One");
  EXPECT_EQ(NvramNextInStore(one.data(), &GUID_A, &table.Stores[0], false, &next), EFI_INVALID_PARAMETER);
}

TEST(Enumeration, WithinOneStoreEndsWithNotFoundAndClearsTheCursorRecord) {
  StoreImage live(256);
  live.Add(Head{.Name = u"One", .Guid = GUID_A});
  live.Add(Head{.Name = u"Two", .Guid = GUID_B});
  NvramStore store = Open(live);
  CHAR16 name[16] = {};
  EFI_GUID guid = {};
  std::vector<std::u16string> names;
  for (int i = 0; i < 5; ++i) {
    UINTN size = sizeof name;
    const EFI_STATUS status = NvramGetNextInStore(&size, name, &guid, &store);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      break;
    }
    names.push_back(name);
    EXPECT_NE(store.LastFound, nullptr);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"One", u"Two"}));
  EXPECT_TRUE(GuidEqual(&guid, &GUID_B));
  EXPECT_EQ(store.LastFound, nullptr);

  UINTN size = sizeof name;
  EXPECT_EQ(NvramGetNextInStore(&size, name, nullptr, &store), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvramCopyNameOut(nullptr, name, &size, &guid, &store, false), EFI_INVALID_PARAMETER);
}

}  // namespace
