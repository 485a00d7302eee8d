#include "varstore/services/get_next_variable_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "reads_rig.h"

namespace {

using namespace readstest;
using storetest::PrintTo;  // case rows print as their What text

// ---- the name given on entry ----------------------------------------------------------------

struct NameCheckCase {
  const char* What;
  Bytes Buffer;  // the caller's whole buffer, allocated at exactly this many bytes
  UINTN Size;    // *VariableNameSize on entry
  EFI_STATUS Status;
  std::u16string Next;  // on success
};

class GetNextNameCheck : public testing::TestWithParam<NameCheckCase> {};

// The previous name must end within the size the caller states. The check looks only at the
// whole 16-bit units inside that size, so a buffer of exactly that size without a NUL in it
// is refused without being read past its end (the sanitizer build would report the read).
TEST_P(GetNextNameCheck, RefusesANameThatDoesNotEndWithinItsStatedSize) {
  const auto& c = GetParam();
  StoreImage live(0x200);
  live.Add(Head{.Name = u"A", .Guid = GUID_A});
  live.Add(Head{.Name = u"B", .Guid = GUID_A});
  ReadsRig rig(live, nullptr);

  auto buffer = std::make_unique<std::uint8_t[]>(c.Buffer.size());
  std::copy(c.Buffer.begin(), c.Buffer.end(), buffer.get());
  auto* name = reinterpret_cast<CHAR16*>(buffer.get());
  EFI_GUID guid = GUID_A;
  UINTN size = c.Size;
  ASSERT_EQ(GetNextVariableName(&size, name, &guid), c.Status);
  if (c.Status == EFI_SUCCESS) {
    EXPECT_EQ(size, sizeof(CHAR16) * (c.Next.size() + 1));
    EXPECT_EQ(std::u16string(name), c.Next);
    return;
  }
  EXPECT_EQ(Bytes(buffer.get(), buffer.get() + c.Buffer.size()), c.Buffer) << "the buffer is left alone";
  if (c.Status == EFI_INVALID_PARAMETER) {
    EXPECT_EQ(size, c.Size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetNextNameCheck,
    testing::Values(
        NameCheckCase{"NUL in the last unit of the stated size", {'A', 0, 0, 0}, 4, EFI_SUCCESS, u"B"},
        NameCheckCase{"stated size beyond the NUL", {'A', 0, 0, 0, 'x', 'x'}, 6, EFI_SUCCESS, u"B"},
        NameCheckCase{"odd size with the NUL in its whole units", {'A', 0, 0, 0, 'x'}, 5, EFI_SUCCESS, u"B"},
        NameCheckCase{"empty name starts over", {0, 0, 'x', 'x'}, 4, EFI_SUCCESS, u"A"},
        NameCheckCase{"empty name in a buffer too small for the first", {0, 0}, 2, EFI_BUFFER_TOO_SMALL, u""},
        // "AB" needs 6 bytes with its NUL.
        NameCheckCase{"NUL just past the stated size", {'A', 0, 'B', 0, 0, 0}, 4, EFI_INVALID_PARAMETER, u""},
        NameCheckCase{"no NUL in a buffer of the stated size", {'A', 0, 'B', 0}, 4, EFI_INVALID_PARAMETER, u""},
        NameCheckCase{
            "odd size whose NUL would straddle its end", {'A', 0, 'B', 0, 0}, 5, EFI_INVALID_PARAMETER, u""},
        NameCheckCase{"size 1", {0}, 1, EFI_INVALID_PARAMETER, u""},
        NameCheckCase{"size 0", {}, 0, EFI_INVALID_PARAMETER, u""},
        NameCheckCase{"a name no store holds", {'Z', 0, 0, 0}, 4, EFI_INVALID_PARAMETER, u""}),
    CaseName());

TEST(GetNextVariableName, RefusesNullPointers) {
  StoreImage live(0x100);
  live.Add(Head{.Name = u"A", .Guid = GUID_A});
  ReadsRig rig(live, nullptr);
  CHAR16 name[4] = {};
  EFI_GUID guid = {};
  UINTN size = sizeof name;
  EXPECT_EQ(GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
}

// ---- the enumeration across the store table -------------------------------------------------

// "Both" is in every store; "Dual" has a second copy under another GUID.
struct TableStores {
  StoreImage Mfg{0x100};
  StoreImage Std{0x100};
  StoreImage Live = fixture::AreaImage(0x800);
  StoreImage Volatile{0x100};
  TableStores() {
    Mfg.Add(Head{.Name = u"M", .Guid = GUID_A});
    Mfg.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Std.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Std.Add(Head{.Name = u"S", .Guid = GUID_A});
    Live.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Live.Add(Head{.Name = u"Dual", .Guid = GUID_A});
    Live.Add(Head{.Name = u"Dual", .Guid = GUID_B});
    Live.Add(storetest::DefaultsVariable(u"MfgDefaults", Mfg));
    Live.Add(storetest::DefaultsVariable(u"StdDefaults", Std));
    Volatile.Add(Head{.Name = u"Both", .Guid = GUID_A});
    Volatile.Add(Head{.Name = u"V", .Guid = GUID_B});
  }
};

struct TableCase {
  const char* What;
  UINT32 StartupFlags;
  std::vector<Listed> Expected;
};

class GetNextAcrossStores : public testing::TestWithParam<TableCase> {};

// Each store is listed in table order; a default store or a live store marked to hide what an
// earlier store holds lists such a variable only once. The volatile store is not so marked.
TEST_P(GetNextAcrossStores, ListsEveryVisibleVariableInTableOrder) {
  const auto& c = GetParam();
  TableStores stores;
  ReadsRig rig(stores.Live, &stores.Volatile, c.StartupFlags);
  EXPECT_EQ(Enumerate(), c.Expected);
}

const Listed DEFAULTS_MFG = {u"MfgDefaults", NVRAM_DEFAULTS_GUID};
const Listed DEFAULTS_STD = {u"StdDefaults", NVRAM_DEFAULTS_GUID};

INSTANTIATE_TEST_SUITE_P(Cases, GetNextAcrossStores,
                         testing::Values(TableCase{"live first",
                                                   0,
                                                   {{u"Both", GUID_A},
                                                    {u"Dual", GUID_A},
                                                    {u"Dual", GUID_B},
                                                    DEFAULTS_MFG,
                                                    DEFAULTS_STD,
                                                    {u"S", GUID_A},
                                                    {u"Both", GUID_A},
                                                    {u"V", GUID_B}}},
                                         TableCase{"manufacturing defaults in front",
                                                   STARTUP_MANUFACTURING,
                                                   {{u"M", GUID_A},
                                                    {u"Both", GUID_A},
                                                    {u"Dual", GUID_A},
                                                    {u"Dual", GUID_B},
                                                    DEFAULTS_MFG,
                                                    DEFAULTS_STD,
                                                    {u"S", GUID_A},
                                                    {u"Both", GUID_A},
                                                    {u"V", GUID_B}}},
                                         TableCase{"both default stores in front",
                                                   STARTUP_MANUFACTURING | STARTUP_DEFAULTS_FIRST,
                                                   {{u"M", GUID_A},
                                                    {u"Both", GUID_A},
                                                    {u"S", GUID_A},
                                                    {u"Dual", GUID_A},
                                                    {u"Dual", GUID_B},
                                                    DEFAULTS_MFG,
                                                    DEFAULTS_STD,
                                                    {u"Both", GUID_A},
                                                    {u"V", GUID_B}}}),
                         CaseName());

// ---- a caller that grows its buffer and asks again --------------------------------------------

// The stores as lists of names (all under GUID_A); "StdDefaults" and "MfgDefaults" in the live
// list stand for the defaults variables holding the two default stores.
struct GrowCase {
  const char* What;
  UINT32 StartupFlags;
  std::vector<std::u16string> Mfg;
  std::vector<std::u16string> Std;
  std::vector<std::u16string> Live;
};

class GetNextWithAGrowingBuffer : public testing::TestWithParam<GrowCase> {};

// The retry after EFI_BUFFER_TOO_SMALL resumes where the previous name was found, even when the
// store that answered too small holds a copy of that name further on: the caller sees what a
// caller with room for every name sees.
TEST_P(GetNextWithAGrowingBuffer, SeesTheSameVariablesAsACallerWithRoomForEveryName) {
  const auto& c = GetParam();
  StoreImage mfg(0x100);
  StoreImage std(0x100);
  StoreImage live = fixture::AreaImage(0x800);
  StoreImage volatileStore(0x100);
  for (const auto& name : c.Mfg) mfg.Add(Head{.Name = name, .Guid = GUID_A});
  for (const auto& name : c.Std) std.Add(Head{.Name = name, .Guid = GUID_A});
  for (const auto& name : c.Live) {
    if (name == u"StdDefaults" || name == u"MfgDefaults") {
      live.Add(storetest::DefaultsVariable(name, name == u"StdDefaults" ? std : mfg));
    } else {
      live.Add(Head{.Name = name, .Guid = GUID_A});
    }
  }
  volatileStore.Add(Head{.Name = u"V", .Guid = GUID_B});
  ReadsRig rig(live, &volatileStore, c.StartupFlags);

  const std::vector<Listed> roomy = EnumerateInOneBuffer(0x200);
  const std::vector<Listed> growing = EnumerateInOneBuffer(2);
  EXPECT_EQ(growing, roomy);
  EXPECT_EQ(roomy.back(), (Listed{u"V", GUID_B})) << "the enumeration reached the last store";
}

INSTANTIATE_TEST_SUITE_P(Cases, GetNextWithAGrowingBuffer,
                         testing::Values(
                             // After "Lang" of the live store, "PlatformLangCodes" is too long; "StdDefaults" holds
                             // its own "Lang" behind it.
                             GrowCase{"standard defaults behind the live store",
                                      0,
                                      {},
                                      {u"PlatformLangCodes", u"Lang", u"S"},
                                      {u"StdDefaults", u"Lang"}},
                             GrowCase{"both default stores around the live store",
                                      STARTUP_MANUFACTURING,
                                      {u"M"},
                                      {u"PlatformLangCodes", u"Lang", u"S"},
                                      {u"MfgDefaults", u"StdDefaults", u"Lang"}},
                             // After "S" of the standard defaults, the live store's "PlatformLangCodes" is too long;
                             // the live store holds its own "S" behind it.
                             GrowCase{"the live store behind the standard defaults",
                                      STARTUP_DEFAULTS_FIRST,
                                      {},
                                      {u"Lang", u"S"},
                                      {u"PlatformLangCodes", u"StdDefaults", u"S"}},
                             GrowCase{"the live store behind both default stores",
                                      STARTUP_MANUFACTURING | STARTUP_DEFAULTS_FIRST,
                                      {u"M"},
                                      {u"Lang", u"S"},
                                      {u"PlatformLangCodes", u"MfgDefaults", u"StdDefaults", u"S"}}),
                         CaseName());

}  // namespace
