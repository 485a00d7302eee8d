/*
 * Checks the three figures of QueryVariableInfo: the size of the chosen store, the room left once
 * a compaction has dropped dead records, and the largest variable that would still fit. For the
 * live store the expected room is worked out from a second image that holds just the records a
 * compaction would keep. Other tests cover the choice of store, refused calls, missing scratch
 * memory and the effect on other services. Calls that fail must leave the outputs alone, and the
 * scratch slots in use must be the same after a call as before it.
 */
#include "varstore/services/query_variable_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "reads_rig.h"
#include "varstore/services/get_next_variable_name.h"
#include "varstore/update/scratch_pool.h"

namespace {

using namespace readstest;
using storetest::PrintTo;  // case rows print as their What text

// A record takes at most 0xFFFF bytes and 26 of them are overhead, which leaves 65509 for the
// variable.
constexpr UINT64 LARGEST_VARIABLE = 0xFFFF - 26;

// The figures of one answer, compared as a whole so that a mismatch prints all three together.
struct Figures {
  UINT64 MaximumStorage = 0;
  UINT64 Remaining = 0;
  UINT64 MaximumVariable = 0;
  bool operator==(const Figures&) const = default;
};

// Googletest finds this overload through the namespace of Figures; without it a failed comparison
// would print raw bytes.
void PrintTo(const Figures& f, std::ostream* out) {
  *out << "{max " << f.MaximumStorage << ", remaining " << f.Remaining << ", largest " << f.MaximumVariable << "}";
}

// Makes a call with all outputs present and checks its status on the way, so a test can use the
// figures directly in a comparison.
Figures Query(UINT32 attributes, EFI_STATUS expected = EFI_SUCCESS) {
  Figures f;
  EXPECT_EQ(QueryVariableInfo(attributes, &f.MaximumStorage, &f.Remaining, &f.MaximumVariable), expected);
  return f;
}

// The three outputs of a call that must write none of them.
struct Untouched {
  // Three different nonzero values, so that a cleared output and two swapped ones are both
  // noticed.
  UINT64 Values[3] = {11, 22, 33};
  // nullOutput: 0 for none, else which of the three outputs is passed as null.
  EFI_STATUS Query(UINT32 attributes, int nullOutput = 0) {
    UINT64* p[3] = {&Values[0], &Values[1], &Values[2]};
    // nullOutput counts from 1: a 2 makes p[1], the remaining size, null. Values[1] then keeps its
    // 22 in any case, and Intact shows whether the other two were written.
    if (nullOutput != 0) p[nullOutput - 1] = nullptr;
    return QueryVariableInfo(attributes, p[0], p[1], p[2]);
  }
  bool Intact() const { return Values[0] == 11 && Values[1] == 22 && Values[2] == 33; }
};

// The room a compacted copy leaves: from the end of its records (what the builder wrote into
// `compacted`, the variables alone) to the GUID table, less the entry a new GUID would take.
UINT64 RoomAfter(const StoreImage& compacted, UINT64 guids) {
  // A GUID entry takes 16 bytes at the end of the image. With two GUIDs in use, 48 bytes come off:
  // 32 for the entries in the table and 16 for one more. The arithmetic is unsigned, so the
  // compacted image must have at least that much room behind its records.
  return compacted.Size() - compacted.Cursor() - 16 * (guids + 1);
}

// ---- the figures ----------------------------------------------------------------------------

constexpr std::size_t AREA_SIZE = 0x800;

struct SpaceCase {
  const char* What;
  // Writes the live store's records, and the records a compaction leaves of them.
  void (*Build)(StoreImage& live, StoreImage& compacted);
  // The number of different GUIDs among the records in `compacted`; it must be kept in step with
  // what Build writes there.
  UINT64 CompactedGuids;
};

class QueryVariableInfoSpace : public testing::TestWithParam<SpaceCase> {};

// Retired records, superseded updates and half-written records are room a write could use
// after a reclaim, so they count as remaining.
TEST_P(QueryVariableInfoSpace, CountsWhatACompactionWouldFree) {
  // Both images have the same size and area header, so they differ only by the records Build
  // writes. Only `live` is given to the rig; `compacted` serves to work out the expected room.
  const auto& c = GetParam();
  StoreImage live = fixture::AreaImage(AREA_SIZE);
  StoreImage compacted = fixture::AreaImage(AREA_SIZE);
  c.Build(live, compacted);
  ReadsRig rig(live, nullptr);
  const Bytes before = live.Image();

  // Each case leaves more than 26 bytes and far less than 0xFFFF in this 0x800-byte store, so the
  // largest variable is simply the room less the record overhead, with no limit coming into play.
  const UINT64 remaining = RoomAfter(compacted, c.CompactedGuids);
  EXPECT_EQ(Query(0x07), (Figures{AREA_SIZE, remaining, remaining - 26})) << "the area header counts as storage";
  EXPECT_EQ(live.Image(), before) << "the store is not changed";
  EXPECT_EQ(gVarStore.Scratch.InUse, 0u) << "the scratch image went back";
}

// Each case pairs a live store with the result of compacting it. The builders take the records by
// hand instead of calling the compaction, so the expected figures do not depend on the code under
// test.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryVariableInfoSpace,
    testing::Values(SpaceCase{"empty store", [](StoreImage&, StoreImage&) {}, 0},
                    SpaceCase{"nothing to reclaim",
                              [](StoreImage& live, StoreImage& compacted) {
                                // The same records go into both images: nothing can be reclaimed,
                                // so the answer must equal the plain free room.
                                for (StoreImage* image : {&live, &compacted}) {
                                  image->Add(Head{.Name = u"One", .Guid = GUID_A, .Data = {1, 2}, .Flags = RUNTIME});
                                  image->Add(Head{.Name = u"Two", .Guid = GUID_B, .Data = Bytes(40, 7)});
                                }
                              },
                              2},
                    SpaceCase{"many retired records",
                              [](StoreImage& live, StoreImage& compacted) {
                                // Eight retired copies of 30 bytes each precede the current one,
                                // and all of them must count as free.
                                for (UINT8 round = 0; round < 8; ++round) {
                                  live.Retire(
                                      live.Add(Head{.Name = u"Counter", .Guid = GUID_A, .Data = Bytes(30, round)}));
                                }
                                live.Add(Head{.Name = u"Counter", .Guid = GUID_A, .Data = {8}});
                                compacted.Add(Head{.Name = u"Counter", .Guid = GUID_A, .Data = {8}});
                              },
                              1},
                    SpaceCase{"update chain collapses into its current value",
                              [](StoreImage& live, StoreImage& compacted) {
                                // The head and the first update hold 20 bytes each, the last
                                // update three. After a compaction one plain record with those
                                // three bytes remains, so the room of both older values and of the
                                // separate update records is gained.
                                const std::size_t head =
                                    live.Add(Head{.Name = u"Chain", .Guid = GUID_A, .Data = Bytes(20, 1)});
                                const std::size_t first = live.Add(Update{.Data = Bytes(20, 2)});
                                const std::size_t second = live.Add(Update{.Data = {3, 3, 3}});
                                live.Link(head, first);
                                live.Link(first, second);
                                compacted.Add(Head{.Name = u"Chain", .Guid = GUID_A, .Data = {3, 3, 3}});
                              },
                              1},
                    SpaceCase{"GUID held only by retired records",
                              [](StoreImage& live, StoreImage& compacted) {
                                // With its only record retired, GUID_B loses its table entry too,
                                // so the count is 1 and another 16 bytes count as free.
                                live.Retire(live.Add(Head{.Name = u"Gone", .Guid = GUID_B, .Data = {1}}));
                                live.Add(Head{.Name = u"Kept", .Guid = GUID_A, .Data = {2}});
                                compacted.Add(Head{.Name = u"Kept", .Guid = GUID_A, .Data = {2}});
                              },
                              1},
                    SpaceCase{"half-written record at the end",
                              [](StoreImage& live, StoreImage& compacted) {
                                // The unfinished record follows the valid one and must not survive
                                // the compaction, so the expected image has "Kept" alone.
                                live.Add(Head{.Name = u"Kept", .Guid = GUID_A, .Data = {2}});
                                live.AddHalfWritten(48);
                                compacted.Add(Head{.Name = u"Kept", .Guid = GUID_A, .Data = {2}});
                              },
                              1}),
    CaseName());

// The size of an empty store and the figures it must give. ImageSize is written as 16 plus the
// wanted room, since the entry for the next GUID is taken off first: 16 + 27 leaves 27.
struct LargestCase {
  const char* What;
  std::size_t ImageSize;  // an empty volatile store: the room is the image less one GUID entry
  UINT64 Remaining;
  UINT64 Largest;
};

class QueryVariableInfoLargest : public testing::TestWithParam<LargestCase> {};

// Works on the volatile store, whose image has no area header here, so the room follows from the
// image size alone. The scratch slots must hold a copy of the store: for an image of 65551 bytes
// the size is rounded up to 65552, and small images get 0x100.
TEST_P(QueryVariableInfoLargest, LeavesRoomForTheRecordAndNeverGoesBelowZero) {
  const auto& c = GetParam();
  StoreImage live(0x100);
  StoreImage memory(c.ImageSize);
  // Slots of a multiple of 16 bytes keep every slot aligned for the names the copy holds.
  ReadsRig rig(live, &memory, 0, (std::max<std::size_t>(c.ImageSize, 0x100) + 15) & ~std::size_t{15});
  EXPECT_EQ(Query(0x06), (Figures{c.ImageSize, c.Remaining, c.Largest}));
}

// The overhead of 26 is taken off the room and the result is held between 0 and the largest
// variable. Room 20 gives 0, not a wrapped difference; room 27 gives 1; room 0x10008 would give
// 65518 but is cut to 65509.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryVariableInfoLargest,
    testing::Values(LargestCase{"room of 20 bytes", 16 + 20, 20, 0},
                    LargestCase{"room of exactly the record overhead", 16 + 26, 26, 0},
                    LargestCase{"one byte more than the overhead", 16 + 27, 27, 1},
                    LargestCase{"room of exactly the largest record", 16 + 0xFFFF, 0xFFFF, LARGEST_VARIABLE},
                    LargestCase{"more room than one record can take", 16 + 0x10000 + 8, 0x10008, LARGEST_VARIABLE},
                    // Not even the next GUID entry fits: no room, rather than a figure that wrapped.
                    LargestCase{"store smaller than one GUID entry", 8, 0, 0}),
    CaseName());

// ---- which store ------------------------------------------------------------------------------

struct TwoStores {
  // The two stores differ in size, 0x800 against 0x300, and in the room left, so the figures show
  // which of them was asked.
  StoreImage Live = fixture::AreaImage(AREA_SIZE);
  StoreImage Volatile{0x300};
  TwoStores() {
    Live.Add(Head{.Name = u"Disk", .Guid = GUID_A, .Data = Bytes(64, 1), .Flags = RUNTIME});
    Volatile.Add(Head{.Name = u"Memory", .Guid = GUID_A, .Data = {2}});
  }
};

// Live tells which store must answer: the live one if true, the volatile one if false.
struct SelectCase {
  const char* What;
  UINT32 Attributes;
  bool Live;
};

class QueryVariableInfoStore : public testing::TestWithParam<SelectCase> {};

// Only NON_VOLATILE chooses: hardware-error records have no space of their own, and the
// authentication and append bits do not change the answer.
TEST_P(QueryVariableInfoStore, IsChosenByTheNonVolatileBitAlone) {
  const auto& c = GetParam();
  TwoStores stores;
  ReadsRig rig(stores.Live, &stores.Volatile);
  // The answers for 0x07 and 0x06 serve as the reference. Their storage sizes are checked first,
  // because otherwise two equal answers from the same store would make the comparison below
  // meaningless.
  const Figures live = Query(0x07);
  const Figures memory = Query(0x06);
  EXPECT_EQ(live.MaximumStorage, AREA_SIZE);
  EXPECT_EQ(memory.MaximumStorage, 0x300u);
  EXPECT_EQ(Query(c.Attributes), c.Live ? live : memory);
}

// Bit 0x01 alone decides. 0x0A has the hardware-error bit without it and is answered from the
// volatile store, while 0x57 adds the append bit 0x40 and the count-based bit 0x10 to 0x07 and
// still means the live store.
INSTANTIATE_TEST_SUITE_P(Cases, QueryVariableInfoStore,
                         testing::Values(SelectCase{"NV BS RT", 0x07, true},
                                         SelectCase{"with HARDWARE_ERROR_RECORD", 0x0F, true},
                                         SelectCase{"NV alone", 0x01, true}, SelectCase{"NV BS", 0x03, true},
                                         SelectCase{"time-based authenticated", 0x27, true},
                                         SelectCase{"count-based authenticated and append", 0x57, true},
                                         SelectCase{"BS RT", 0x06, false}, SelectCase{"BS", 0x02, false},
                                         SelectCase{"BS with HARDWARE_ERROR_RECORD", 0x0A, false}),
                         CaseName());

// ---- refusals ---------------------------------------------------------------------------------

struct RefusalCase {
  const char* What;
  UINT32 Attributes;
  int NullPointer;  // as Untouched::Query takes it
  EFI_STATUS Status;
};

class QueryVariableInfoRefusal : public testing::TestWithParam<RefusalCase> {};

// Both stores are present, so a refusal can come only from the attributes or the null pointer and
// not from a store that is lacking.
TEST_P(QueryVariableInfoRefusal, WritesNothing) {
  const auto& c = GetParam();
  TwoStores stores;
  ReadsRig rig(stores.Live, &stores.Volatile);
  Untouched outputs;
  EXPECT_EQ(outputs.Query(c.Attributes, c.NullPointer), c.Status);
  EXPECT_TRUE(outputs.Intact());
  EXPECT_EQ(gVarStore.Scratch.InUse, 0u);
}

// The first group adds one unaccepted bit to 0x07, which is valid by itself, so that bit must be
// the reason. The next group has RT without BS, with and without other bits. The null cases use
// 0x07, leaving the pointer as the only fault.
INSTANTIATE_TEST_SUITE_P(Cases, QueryVariableInfoRefusal,
                         testing::Values(RefusalCase{"no attributes", 0, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"bit 0x80", 0x87, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"bit 0x100", 0x107, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"top bit", 0x80000007, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"RT without BS", 0x04, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"NV RT without BS", 0x05, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"NV RT HR without BS", 0x0D, 0, EFI_INVALID_PARAMETER},
                                         RefusalCase{"null maximum storage size", 0x07, 1, EFI_INVALID_PARAMETER},
                                         RefusalCase{"null remaining size", 0x07, 2, EFI_INVALID_PARAMETER},
                                         RefusalCase{"null maximum variable size", 0x07, 3, EFI_INVALID_PARAMETER}),
                         CaseName());

// The offline tool runs the driver without a volatile store.
TEST(QueryVariableInfo, AnswersUnsupportedForAStoreTheDriverDoesNotHave) {
  StoreImage live = fixture::AreaImage(AREA_SIZE);
  ReadsRig rig(live, nullptr);
  Untouched outputs;
  // 0x06 is a valid request, so the status is EFI_UNSUPPORTED and not EFI_INVALID_PARAMETER. The
  // live store must still answer afterwards.
  EXPECT_EQ(outputs.Query(0x06), EFI_UNSUPPORTED);
  EXPECT_TRUE(outputs.Intact());
  EXPECT_EQ(Query(0x07).MaximumStorage, AREA_SIZE);
}

struct ScratchCase {
  const char* What;
  std::size_t SlotSize;  // 0: no pool
  bool HoldOneSlot;
};

class QueryVariableInfoScratch : public testing::TestWithParam<ScratchCase> {};

// The copy needs three scratch images (the copy, a name and a value); without them the call
// fails with the compaction's status, writes nothing and leaves every slot as it found it.
TEST_P(QueryVariableInfoScratch, FailsWithTheCompactionsStatus) {
  const auto& c = GetParam();
  TwoStores stores;
  ReadsRig rig(stores.Live, &stores.Volatile, 0, c.SlotSize);
  UINT8* held = c.HoldOneSlot ? ScratchTake(&gVarStore.Scratch, 1) : nullptr;
  // Taken after the slot is held, so the later comparison expects that slot to be still in use
  // rather than the pool to be empty.
  const UINT8 inUse = gVarStore.Scratch.InUse;
  Untouched outputs;
  EXPECT_EQ(outputs.Query(0x07), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(outputs.Intact());
  EXPECT_EQ(gVarStore.Scratch.InUse, inUse);
  ScratchRelease(&gVarStore.Scratch, held);
}

// Three ways to run short: no pool at all, a pool with one slot already taken, and slots of 0x7F0
// bytes, 16 too few for the copy of a 0x800-byte store.
INSTANTIATE_TEST_SUITE_P(Cases, QueryVariableInfoScratch,
                         testing::Values(ScratchCase{"no scratch pool", 0, false},
                                         ScratchCase{"one slot held elsewhere", 0x1000, true},
                                         ScratchCase{"slots smaller than the store", AREA_SIZE - 0x10, false}),
                         CaseName());

// ---- other services around it -----------------------------------------------------------------

TEST(QueryVariableInfo, GivesTheSameFiguresAfterEndOfBoot) {
  // Each store holds a variable without RUNTIME. Such a variable still takes up its room after the
  // end of boot, so hiding it from readers must not make the figures grow.
  StoreImage live = fixture::AreaImage(AREA_SIZE);
  live.Add(Head{.Name = u"BootOnly", .Guid = GUID_A, .Data = Bytes(100, 1)});
  live.Add(Head{.Name = u"Runtime", .Guid = GUID_B, .Data = Bytes(10, 2), .Flags = RUNTIME});
  StoreImage memory(0x300);
  memory.Add(Head{.Name = u"BootOnly", .Guid = GUID_A, .Data = Bytes(50, 3)});
  ReadsRig rig(live, &memory);
  // Both stores are asked before and after EndOfBoot; the records do not change in between, so the
  // figures must be equal.
  const Figures nonVolatile = Query(0x07);
  const Figures inMemory = Query(0x06);
  rig.EndOfBoot();
  EXPECT_EQ(Query(0x07), nonVolatile);
  EXPECT_EQ(Query(0x06), inMemory);
}

// The compaction walks the store with its own enumeration; a caller's enumeration that
// QueryVariableInfo interrupts goes on where it was.
TEST(QueryVariableInfo, LeavesARunningEnumerationWhereItWas) {
  StoreImage live = fixture::AreaImage(AREA_SIZE);
  for (const char16_t* name : {u"One", u"Two", u"Three"}) live.Add(Head{.Name = name, .Guid = GUID_A});
  ReadsRig rig(live, nullptr);
  // The empty name starts the enumeration. Eight units are enough for the longest name, "Three",
  // which needs six with its NUL.
  CHAR16 name[8] = {};
  EFI_GUID guid = {};
  std::vector<std::u16string> seen;
  for (;;) {
    // The size has to be set again for each step, because the call replaces it with the size of
    // the name it returned. After "One" it would be 8 bytes, too few for the 12 of "Three".
    UINTN size = sizeof name;
    const EFI_STATUS status = GetNextVariableName(&size, name, &guid);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      break;
    }
    seen.emplace_back(name);
    // Queries the very store that is being listed, between two steps. If the compaction shared the
    // caller's position, the next step would skip or repeat a name, or end early.
    Query(0x07);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
}

}  // namespace
