/*
 * Checks reads through GetVariable, InternalGetVariable and GetVariableWithHooks: the size,
 * attributes and data they hand back, the store that answers, and the hooks that are asked before
 * the stores. A test builds its store images first and then a ReadsRig over them, and the calls go
 * through gVarStore while that rig is alive. Bytes of 0xEE and a marker value for the attributes
 * show where a call wrote nothing. The hook tests share two globals, the recorded calls and the
 * prepared answers, so a test must clear the record before it makes its own calls.
 */
#include "varstore/services/get_variable.h"

#include <gtest/gtest.h>

#include <vector>

#include "reads_rig.h"
#include "varstore/services/runtime_access.h"

namespace {

using namespace readstest;
using storetest::PrintTo;  // case rows print as their What text

// ---- reading a variable -----------------------------------------------------------------

// "Value" is a chain whose update record holds the current value; "Empty" has no data.
struct ValueStores {
  StoreImage Live = fixture::AreaImage(0x400);
  ValueStores() {
    // The head keeps its old bytes {9, 9} while the linked update holds four others, so a read
    // that stopped at the head would show up in both the size and the data. RUNTIME is given to
    // the head alone, which is where the expected attributes 0x07 come from.
    const std::size_t head = Live.Add(Head{.Name = u"Value", .Guid = GUID_A, .Data = {9, 9}, .Flags = RUNTIME});
    const std::size_t update = Live.Add(Update{.Data = {1, 2, 3, 4}});
    Live.Link(head, update);
    // The same name under a second GUID, with other data: a lookup that compared only names could
    // not tell the two apart.
    Live.Add(Head{.Name = u"Value", .Guid = GUID_B, .Data = {7}});
    Live.Add(Head{.Name = u"Empty", .Guid = GUID_A, .Flags = RUNTIME});
  }
};

// One call of Read and all it must hand back. Size is what the call reports, which is the size of
// the variable and not of the buffer: with Room 3 the four-byte "Value" still reports 4.
struct SizeCase {
  const char* What;
  const char16_t* Name;
  UINTN Room;  // 0: Data is null
  bool AskAttributes;
  EFI_STATUS Status;
  UINTN Size;
  Bytes Data;  // the whole buffer after the call
};

class GetVariableSizes : public testing::TestWithParam<SizeCase> {};

// Data is compared over the whole buffer, not just the first Size bytes. With Room 6 the expected
// bytes are 1, 2, 3, 4, 0xEE, 0xEE, so a copy that ran past the value would be noticed, as would a
// partial copy in the case that is one byte short.
TEST_P(GetVariableSizes, TellTheSizeAndTheAttributesAndCopyOnlyWhatFits) {
  const auto& c = GetParam();
  ValueStores stores;
  ReadsRig rig(stores.Live, nullptr);
  const ReadResult read = Read(c.Name, GUID_A, c.Room, c.AskAttributes);
  EXPECT_EQ(read.Status, c.Status);
  EXPECT_EQ(read.Size, c.Size);
  EXPECT_EQ(read.Data, c.Data);
  // This also runs for the cases that end in EFI_BUFFER_TOO_SMALL, so a caller can learn the
  // attributes from the same call that tells it the size.
  if (c.AskAttributes) {
    EXPECT_EQ(read.Attributes, 0x07u) << "NV+BS+RT of the head, for a size query too";
  }
}

// A size query has Room 0 and a null buffer. For "Value" it ends in EFI_BUFFER_TOO_SMALL, but for
// "Empty" in EFI_SUCCESS, because zero bytes fit into no room at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableSizes,
    testing::Values(SizeCase{"exact buffer", u"Value", 4, true, EFI_SUCCESS, 4, {1, 2, 3, 4}},
                    SizeCase{"larger buffer", u"Value", 6, true, EFI_SUCCESS, 4, {1, 2, 3, 4, 0xEE, 0xEE}},
                    SizeCase{
                        "larger buffer without attributes", u"Value", 5, false, EFI_SUCCESS, 4, {1, 2, 3, 4, 0xEE}},
                    SizeCase{"one byte short", u"Value", 3, true, EFI_BUFFER_TOO_SMALL, 4, {0xEE, 0xEE, 0xEE}},
                    SizeCase{"size query with attributes", u"Value", 0, true, EFI_BUFFER_TOO_SMALL, 4, {}},
                    SizeCase{"size query without attributes", u"Value", 0, false, EFI_BUFFER_TOO_SMALL, 4, {}},
                    SizeCase{"size query of an empty variable", u"Empty", 0, true, EFI_SUCCESS, 0, {}},
                    SizeCase{"empty variable into a buffer", u"Empty", 2, true, EFI_SUCCESS, 0, {0xEE, 0xEE}}),
    CaseName());

// Each flag replaces one argument by null; with no flag set, the name alone decides the error.
// Public and Internal differ only for the null name, which the internal function reports as not
// found.
struct ErrorCase {
  const char* What;
  bool NullName;
  bool NullGuid;
  bool NullSize;
  bool NullData;  // with a nonzero size
  const char16_t* Name;
  EFI_STATUS Public;    // GetVariable
  EFI_STATUS Internal;  // InternalGetVariable
};

class GetVariableErrors : public testing::TestWithParam<ErrorCase> {};

// A failed read leaves size, buffer and attributes as they were.
TEST_P(GetVariableErrors, LeaveTheCallersBuffersAlone) {
  // "Value" is intact and fits the four-byte buffer used below, so a case that names it can fail
  // only because of its null argument.
  const auto& c = GetParam();
  StoreImage live(0x200);
  live.Add(Head{.Name = u"Value", .Guid = GUID_A, .Data = {1, 2}});
  // The extended area's size says more than the record holds: the data cannot be located.
  const std::size_t broken =
      live.Add(Head{.Name = u"Broken", .Guid = GUID_A, .Data = {3}, .Extended = fixture::Ext{}});
  // The last two bytes of the record are overwritten with 0x7FFF, far more than the 0x200 bytes of
  // the whole image. The name still matches, so the read gets as far as locating the data and ends
  // in EFI_ABORTED rather than EFI_NOT_FOUND.
  live.PutLe16(broken + live.SizeAt(broken) - 2, 0x7FFF);
  ReadsRig rig(live, nullptr);

  const auto name = storetest::Name(c.Name);
  // Both entry points run against the same stores with fresh outputs, so neither can pass on what
  // the other left behind.
  for (const bool internal : {false, true}) {
    SCOPED_TRACE(internal ? "InternalGetVariable" : "GetVariable");
    UINT32 attributes = ATTRIBUTES_UNTOUCHED;
    UINT8 buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    UINTN size = sizeof buffer;
    // Locals stay valid behind the null arguments: even when null is passed for the size or the
    // data, the checks below can still look at size and buffer.
    const CHAR16* n = c.NullName ? nullptr : name.data();
    const EFI_GUID* g = c.NullGuid ? nullptr : &GUID_A;
    UINTN* s = c.NullSize ? nullptr : &size;
    void* d = c.NullData ? nullptr : buffer;
    const EFI_STATUS status = internal ? InternalGetVariable(&gVarStore.Services, n, g, &attributes, s, d)
                                       : GetVariable(n, g, &attributes, s, d);
    EXPECT_EQ(status, internal ? c.Internal : c.Public);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(attributes, ATTRIBUTES_UNTOUCHED);
  }
}

// The prefix case guards the end of the name comparison: "Valu" equals the first four units of
// "Value" and must still not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableErrors,
    testing::Values(
        // InternalGetVariable leaves the name to its callers, but a null one finds nothing.
        ErrorCase{"null name", true, false, false, false, u"Value", EFI_INVALID_PARAMETER, EFI_NOT_FOUND},
        ErrorCase{"null GUID", false, true, false, false, u"Value", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
        ErrorCase{"null size", false, false, true, false, u"Value", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
        ErrorCase{"null data with a size", false, false, false, true, u"Value", EFI_INVALID_PARAMETER,
                  EFI_INVALID_PARAMETER},
        ErrorCase{"no such name", false, false, false, false, u"Other", EFI_NOT_FOUND, EFI_NOT_FOUND},
        ErrorCase{"a prefix of a stored name", false, false, false, false, u"Valu", EFI_NOT_FOUND, EFI_NOT_FOUND},
        ErrorCase{"data cannot be located", false, false, false, false, u"Broken", EFI_ABORTED, EFI_ABORTED}),
    CaseName());

// The name "Value" exists under GUID_A and GUID_B. The second GUID finds its own byte 7, and a
// GUID that no record uses finds nothing, even though the name is there twice.
TEST(GetVariable, NeedsTheGuidAsWellAsTheName) {
  ValueStores stores;
  ReadsRig rig(stores.Live, nullptr);
  EXPECT_EQ(ValueOf(u"Value", GUID_B), (Bytes{7}));
  const EFI_GUID other = {0x0BADF00D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(ValueOf(u"Value", other), std::nullopt);
}

// ---- the store that answers --------------------------------------------------------------

// "Both" is in all three stores; the live copy was written again after the defaults were
// made (an update record holds its current value).
struct DefaultsStores {
  // Each copy of "Both" has its own value: 3 in Mfg, 2 in Std, 1 as the current live value, 0 in
  // the outdated live head and 4 in the volatile store. The byte read therefore names the store,
  // and the record, that answered.
  StoreImage Mfg{0x100};
  StoreImage Std{0x100};
  StoreImage Live = fixture::AreaImage(0x800);
  StoreImage Volatile{0x100};
  DefaultsStores() {
    Mfg.Add(Head{.Name = u"Both", .Guid = GUID_A, .Data = {3}});
    Mfg.Add(Head{.Name = u"MfgOnly", .Guid = GUID_A, .Data = {6}});
    Std.Add(Head{.Name = u"Both", .Guid = GUID_A, .Data = {2}});
    Std.Add(Head{.Name = u"StdOnly", .Guid = GUID_A, .Data = {5}});
    const std::size_t head = Live.Add(Head{.Name = u"Both", .Guid = GUID_A, .Data = {0}, .Flags = RUNTIME});
    const std::size_t update = Live.Add(Update{.Data = {1}});
    Live.Link(head, update);
    // Mfg and Std must have all their records by now, because the live variables that carry the
    // default stores are built from them here.
    Live.Add(storetest::DefaultsVariable(u"MfgDefaults", Mfg));
    Live.Add(storetest::DefaultsVariable(u"StdDefaults", Std));
    Volatile.Add(Head{.Name = u"Both", .Guid = GUID_A, .Data = {4}, .Flags = RUNTIME});
  }
};

// StartupFlags decide which default stores stand in front of the live one. MfgInTable says whether
// the manufacturing defaults take part at all, which "MfgOnly" reveals because no other store
// holds it.
struct OrderCase {
  const char* What;
  UINT32 StartupFlags;
  Bytes Both;
  UINT32 BothAttributes;
  bool MfgInTable;
};

class GetVariableOrder : public testing::TestWithParam<OrderCase> {};

// The first store of the table that holds a variable answers, with the attributes that store
// gives it; a default store's variables are non-volatile boot-service variables.
TEST_P(GetVariableOrder, AnswersFromTheFirstStoreThatHoldsTheVariable) {
  const auto& c = GetParam();
  // Stores and rig are built anew for each pass, so the cached pass starts from the same state as
  // the walking one. Both must give the same answers, as the cache may change how a variable is
  // found but not which copy wins.
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "through the name cache" : "by walking the stores");
    DefaultsStores stores;
    ReadsRig rig(stores.Live, &stores.Volatile, c.StartupFlags);
    if (cached) rig.AttachCache();

    const ReadResult both = Read(u"Both", GUID_A, 1);
    EXPECT_EQ(both.Status, EFI_SUCCESS);
    EXPECT_EQ(both.Data, c.Both);
    EXPECT_EQ(both.Attributes, c.BothAttributes);

    // "StdOnly" is found in every case, whether the standard defaults come before or after the
    // live store. 0x03 is NV+BS.
    const ReadResult std = Read(u"StdOnly", GUID_A, 1);
    EXPECT_EQ(std.Status, EFI_SUCCESS);
    EXPECT_EQ(std.Data, (Bytes{5}));
    EXPECT_EQ(std.Attributes, 0x03u);

    EXPECT_EQ(ValueOf(u"MfgOnly", GUID_A), c.MfgInTable ? std::optional<Bytes>(Bytes{6}) : std::nullopt);
  }
}

// Manufacturing defaults come before standard ones when both flags are set, so the last case reads
// 3 and not 2. The live copy answers with 0x07 because its head is RUNTIME; the default copies
// answer with 0x03.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableOrder,
    testing::Values(
        OrderCase{"live first", 0, {1}, 0x07, false},
        OrderCase{"standard defaults in front", STARTUP_DEFAULTS_FIRST, {2}, 0x03, false},
        OrderCase{"manufacturing defaults in front", STARTUP_MANUFACTURING, {3}, 0x03, true},
        OrderCase{"both default stores in front", STARTUP_MANUFACTURING | STARTUP_DEFAULTS_FIRST, {3}, 0x03, true}),
    CaseName());

// ---- the read hooks ----------------------------------------------------------------------

struct HookCall {
  // The arguments of one hook call, kept as the raw pointers. The test compares addresses, which
  // shows that the hook got the caller's own buffers and not copies. The pointers refer to the
  // test's locals and must not be followed after it ends.
  int Hook;
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT32* Attributes;
  UINTN* DataSize;
  void* Data;
};

// A hook is a plain function without a context argument, so its record and its prepared answer
// have to live in globals. gHookAnswers is indexed by the hook's number.
std::vector<HookCall> gHookCalls;
EFI_STATUS gHookAnswers[3] = {};

// Each N gives a separate function with its own address, so one body can serve as three
// distinguishable hooks. A hook that succeeds writes 0xA0 + N to the data, for example 0xA2 for
// hook 2, and one that passes or fails leaves the data alone.
template <int N>
EFI_STATUS EFIAPI RecordingHook(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                void* data) {
  gHookCalls.push_back({N, name, guid, attributes, dataSize, data});
  if (gHookAnswers[N] == EFI_SUCCESS) static_cast<UINT8*>(data)[0] = static_cast<UINT8>(0xA0 + N);
  return gHookAnswers[N];
}

// The list is passed without a count; the null entry marks its end.
const GET_VARIABLE_HOOK TEST_HOOKS[] = {RecordingHook<0>, RecordingHook<1>, RecordingHook<2>, nullptr};

// Answers needs exactly one status per recording hook, three in all: fewer would leave answers of
// an earlier case in place, and more would run past gHookAnswers. Asked lists the hooks that must
// have been called, in order.
struct HookCase {
  const char* What;
  std::vector<EFI_STATUS> Answers;
  std::vector<int> Asked;
  EFI_STATUS Status;
  UINT8 FirstByte;
};

class GetVariableHookList : public testing::TestWithParam<HookCase> {};

// The stored value 0x55 differs from every byte a hook can write and from the initial 0, so
// FirstByte tells whether the stores, a certain hook or nobody supplied the data.
TEST_P(GetVariableHookList, AsksTheHooksInOrderUntilOneAnswers) {
  const auto& c = GetParam();
  StoreImage live(0x200);
  live.Add(Head{.Name = u"Special", .Guid = GUID_A, .Data = {0x55}});
  ReadsRig rig(live, nullptr);
  gHookCalls.clear();
  std::copy(c.Answers.begin(), c.Answers.end(), gHookAnswers);

  const auto name = storetest::Name(u"Special");
  UINT32 attributes = 0;
  UINT8 data[1] = {};
  UINTN size = sizeof data;
  EXPECT_EQ(GetVariableWithHooks(&gVarStore.Services, TEST_HOOKS, name.data(), &GUID_A, &attributes, &size, data),
            c.Status);
  EXPECT_EQ(data[0], c.FirstByte);
  std::vector<int> asked;
  for (const HookCall& call : gHookCalls) {
    asked.push_back(call.Hook);
    EXPECT_EQ(call.Name, name.data()) << "hooks see the caller's arguments unchanged";
    EXPECT_EQ(call.Guid, &GUID_A);
    EXPECT_EQ(call.Attributes, &attributes);
    EXPECT_EQ(call.DataSize, &size);
    EXPECT_EQ(call.Data, data);
  }
  EXPECT_EQ(asked, c.Asked);
}

// Only EFI_UNSUPPORTED hands the request on. In the failure case hook 1 answers EFI_ACCESS_DENIED,
// so hook 2 is not asked although it would succeed, the stores are not read either, and the byte
// stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetVariableHookList,
    testing::Values(
        HookCase{"every hook passes and the stores answer",
                 {EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                 {0, 1, 2},
                 EFI_SUCCESS,
                 0x55},
        HookCase{"the first hook answers", {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}, {0}, EFI_SUCCESS, 0xA0},
        HookCase{"a hook's failure is the answer",
                 {EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_SUCCESS},
                 {0, 1},
                 EFI_ACCESS_DENIED,
                 0x00},
        HookCase{
            "the last hook answers", {EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS}, {0, 1, 2}, EFI_SUCCESS, 0xA2}),
    CaseName());

// The arguments are checked before the first hook is called, so a hook need not expect a null
// name, or null data with a nonzero size.
TEST(GetVariableHookList, IsNotAskedAboutARequestThatIsRefused) {
  StoreImage live(0x100);
  ReadsRig rig(live, nullptr);
  gHookCalls.clear();
  const auto name = storetest::Name(u"Special");
  UINTN size = 1;
  EXPECT_EQ(GetVariableWithHooks(&gVarStore.Services, TEST_HOOKS, name.data(), &GUID_A, nullptr, &size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariableWithHooks(&gVarStore.Services, TEST_HOOKS, nullptr, &GUID_A, nullptr, &size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gHookCalls.empty());
}

}  // namespace
