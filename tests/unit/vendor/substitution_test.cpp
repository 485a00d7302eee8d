// "VELDRASetup" and "SIBoardItemControl" read as their substitutes while a flag asks for it,
// and the "BootFlow" write that the stored board state swallows.
#include <gtest/gtest.h>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tests/unit/store/store_fixture.h"
#include "tests/unit/vendor/vendor_rig.h"

namespace vendortest {
namespace {

using storetest::PrintTo;

// One variable to put in the store before a case runs. Attributes come last with a default, so
// most cases can leave them out.
struct Stored {
  const char16_t* Name;
  EFI_GUID Guid;
  Bytes Data;
  UINT32 Attributes = NV_BS_RT;
};

// Writes in list order. The assertion returns only from this helper, so after a failed fixture
// write the calling test still runs on and may report further failures.
void Store(VendorRig& rig, const std::vector<Stored>& variables) {
  for (const Stored& v : variables)
    ASSERT_EQ(rig.Write(v.Name, v.Guid, v.Data, v.Attributes), EFI_SUCCESS) << "fixture";
}

// Overwrites the leading bytes and keeps the length. The list must not be longer than the bytes:
// {0x00, 0x01} over a 33-byte pattern changes bytes 0 and 1 and leaves 2 to 32 as they were.
Bytes WithFirst(Bytes bytes, std::initializer_list<std::uint8_t> first) {
  std::copy(first.begin(), first.end(), bytes.begin());
  return bytes;
}

// The range must lie inside the bytes, since nothing is clipped. Slice(SAVED_COPY, 1, 81) gives
// bytes 1 to 81.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Longer than the substitute needs, so a read that returned the whole copy, or started at byte 0,
// would not match the expected slice.
const Bytes SAVED_COPY = Pattern(163, 0x21);
// 100 bytes against the substitute's 81, so the reported size alone tells which source answered a
// read.
const Bytes VELDRA_STORED = Pattern(100, 0x90);
// In this table the second byte turns the substitute on. The QUILPSWFlagTable values below work
// the other way round: there 01 00 is on and 00 01 is off.
const Bytes FLAG_TABLE_ON = WithFirst(Pattern(33, 0x41), {0x00, 0x01});
const Bytes FLAG_TABLE_OFF = WithFirst(Pattern(33, 0x41), {0x01, 0x00});
// Has the same 31-byte length as the substitute, so here only the contents, or the attributes, can
// tell the two apart.
const Bytes ITEM_CONTROL_STORED = Pattern(31, 0x61);

Stored VeldraSetup(Bytes data = VELDRA_STORED) { return {u"VELDRASetup", VELDRA_SETUP_GUID, std::move(data)}; }
// Takes no default, because the first byte decides the outcome and each case has to choose it.
Stored PswFlag(Bytes data) { return {u"QUILPSWFlagTable", QUIL_PSW_FLAG_TABLE_GUID, std::move(data)}; }
Stored SavedCopy(Bytes data = SAVED_COPY) { return {u"SaveVELDRASetup", SAVE_VELDRA_SETUP_GUID, std::move(data)}; }
// The attributes can be set because a substitute read reports those of this table, not those of
// the variable that was asked for.
Stored BoardFlags(Bytes data, UINT32 attributes = NV_BS_RT) {
  return {u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID, std::move(data), attributes};
}
Stored ItemControl(Bytes data = ITEM_CONTROL_STORED) {
  return {u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, std::move(data)};
}

struct SubstitutionCase {
  const char* What;
  // May leave out the variable being read, since a substitute is answered even when nothing is
  // stored under that name.
  std::vector<Stored> Variables;
  const char16_t* Name;
  EFI_GUID Guid;
  UINTN Room;
  EFI_STATUS Status;
  // The size the read reports, also on failure: the substitute's length when the substitute was
  // chosen, otherwise the stored variable's.
  UINTN Size;
  Bytes Data;  // the value read, when the read succeeds
  // Checked on failed reads as well, because a substitute that does not fit leaves the caller's
  // attributes alone while a size query of the stored variable fills them in.
  UINT32 Attributes;
};

class Substitution : public testing::TestWithParam<SubstitutionCase> {};

// Each case gets a fresh rig, stores its variables, and makes one read. Status, size and
// attributes are compared in every case, since together they show whether the substitute or the
// stored variable answered.
TEST_P(Substitution, AnswersTheSubstituteOnlyWhileItsFlagIsOn) {
  const SubstitutionCase& c = GetParam();
  VendorRig rig;
  Store(rig, c.Variables);
  const ReadResult read = rig.Read(c.Name, c.Guid, c.Room);
  EXPECT_EQ(read.status, c.Status);
  EXPECT_EQ(read.size, c.Size);
  EXPECT_EQ(read.attributes, c.Attributes);
  if (c.Status == EFI_SUCCESS) {
    Bytes expected = c.Data;
    // Bytes past the value must still hold the 0xEE filler. With a room of 120 and an 81-byte
    // substitute, the last 39 bytes stay 0xEE.
    expected.resize(c.Room, 0xEE);
    EXPECT_EQ(read.data, expected);
  } else {
    EXPECT_EQ(read.data, Bytes(c.Room, 0xEE)) << "nothing copied";
  }
}

constexpr UINT32 UNTOUCHED = ATTRIBUTES_UNTOUCHED;

// The substitute is bytes 1 to 81 of the saved copy, so the copy needs at least 82 bytes: one of
// 81 leaves only 80 after the first and the stored variable is read instead. A missing or
// unreadable flag table counts as off. Room 0 is special: it reports the stored 100 bytes, while a
// room of 80 reports the substitute's 81. The first flag byte need not be 1, as the 0xFF case
// shows, and the name under another GUID is read as stored.
INSTANTIATE_TEST_SUITE_P(
    SavedSetup, Substitution,
    testing::Values(SubstitutionCase{"flag on: the saved copy after its first byte, whatever is stored",
                                     {VeldraSetup(), PswFlag({0x01, 0x00}), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     81,
                                     EFI_SUCCESS,
                                     81,
                                     Slice(SAVED_COPY, 1, 81),
                                     0x07},
                    SubstitutionCase{"flag on, larger buffer, nothing stored under the name",
                                     {PswFlag({0xFF, 0x00}), SavedCopy({SAVED_COPY})},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     120,
                                     EFI_SUCCESS,
                                     81,
                                     Slice(SAVED_COPY, 1, 81),
                                     0x07},
                    SubstitutionCase{"flag on, buffer one byte short",
                                     {VeldraSetup(), PswFlag({0x01, 0x00}), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     80,
                                     EFI_BUFFER_TOO_SMALL,
                                     81,
                                     {},
                                     UNTOUCHED},
                    SubstitutionCase{"flag on, a size query reads the stored variable",
                                     {VeldraSetup(), PswFlag({0x01, 0x00}), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     0,
                                     EFI_BUFFER_TOO_SMALL,
                                     100,
                                     {},
                                     NV_BS_RT},
                    SubstitutionCase{"flag off",
                                     {VeldraSetup(), PswFlag({0x00, 0x01}), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     100,
                                     EFI_SUCCESS,
                                     100,
                                     VELDRA_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"no flag table",
                                     {VeldraSetup(), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     100,
                                     EFI_SUCCESS,
                                     100,
                                     VELDRA_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"a flag table larger than its 2 bytes cannot be read",
                                     {VeldraSetup(), PswFlag({0x01, 0x00, 0x00}), SavedCopy()},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     100,
                                     EFI_SUCCESS,
                                     100,
                                     VELDRA_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"no saved copy",
                                     {VeldraSetup(), PswFlag({0x01, 0x00})},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     100,
                                     EFI_SUCCESS,
                                     100,
                                     VELDRA_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"a saved copy too short for the substitute",
                                     {VeldraSetup(), PswFlag({0x01, 0x00}), SavedCopy(Pattern(81, 0x21))},
                                     u"VELDRASetup",
                                     VELDRA_SETUP_GUID,
                                     100,
                                     EFI_SUCCESS,
                                     100,
                                     VELDRA_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{
                        "another GUID",
                        {{u"VELDRASetup", SETUP_VARIABLE_GUID, VELDRA_STORED}, PswFlag({0x01, 0x00}), SavedCopy()},
                        u"VELDRASetup",
                        SETUP_VARIABLE_GUID,
                        100,
                        EFI_SUCCESS,
                        100,
                        VELDRA_STORED,
                        NV_BS_RT}),
    storetest::CaseName());

// The substitute is bytes 2 to 32 of the flag table, which must therefore be exactly 33 bytes
// long: 32 bytes leave only 30 after the flags, and 34 cannot be read. Either way the stored
// variable answers. The first case stores the table as NV_BS and the variable as NV_BS_RT, so the
// attributes returned prove which one they came from.
INSTANTIATE_TEST_SUITE_P(
    BoardItemControl, Substitution,
    testing::Values(SubstitutionCase{"flag on: bytes 2 to 32 of the flag table, with its attributes",
                                     {ItemControl(), BoardFlags(FLAG_TABLE_ON, NV_BS)},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     31,
                                     EFI_SUCCESS,
                                     31,
                                     Slice(FLAG_TABLE_ON, 2, 31),
                                     NV_BS},
                    SubstitutionCase{"flag on, larger buffer, nothing stored under the name",
                                     {BoardFlags(FLAG_TABLE_ON)},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     40,
                                     EFI_SUCCESS,
                                     31,
                                     Slice(FLAG_TABLE_ON, 2, 31),
                                     NV_BS_RT},
                    SubstitutionCase{"flag on, buffer one byte short",
                                     {ItemControl(), BoardFlags(FLAG_TABLE_ON)},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     30,
                                     EFI_BUFFER_TOO_SMALL,
                                     31,
                                     {},
                                     UNTOUCHED},
                    SubstitutionCase{"flag off",
                                     {ItemControl(), BoardFlags(FLAG_TABLE_OFF)},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     31,
                                     EFI_SUCCESS,
                                     31,
                                     ITEM_CONTROL_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"no flag table",
                                     {ItemControl()},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     31,
                                     EFI_SUCCESS,
                                     31,
                                     ITEM_CONTROL_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"a flag table too short for the substitute",
                                     {ItemControl(), BoardFlags(Slice(FLAG_TABLE_ON, 0, 32))},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     31,
                                     EFI_SUCCESS,
                                     31,
                                     ITEM_CONTROL_STORED,
                                     NV_BS_RT},
                    SubstitutionCase{"a flag table larger than 33 bytes cannot be read",
                                     {ItemControl(), BoardFlags(Pattern(34, 0x01))},
                                     u"SIBoardItemControl",
                                     SI_BOARD_ITEM_CONTROL_GUID,
                                     31,
                                     EFI_SUCCESS,
                                     31,
                                     ITEM_CONTROL_STORED,
                                     NV_BS_RT}),
    storetest::CaseName());

// ---- the BootFlow rule ---------------------------------------------------------------------

Bytes Le32(std::uint32_t value) {
  // Sized before the call because StoreLe32 writes through a bare pointer. Le32(6) gives 06 00 00
  // 00.
  Bytes bytes(4);
  StoreLe32(bytes.data(), value);
  return bytes;
}

// Differs from every value the cases write, so the stored bytes show whether the second write took
// effect.
const Bytes BOOT_FLOW_BEFORE = Le32(2);

struct BootFlowCase {
  const char* What;
  std::vector<Stored> Variables;  // "BootFlow" = 2 is stored in every case
  // Raw bytes rather than a number, so that cases can also write values shorter or longer than 32
  // bits.
  Bytes Written;
  bool Kept;  // false: swallowed, the old value stays
};

class BootFlowRule : public testing::TestWithParam<BootFlowCase> {};

// The status cannot tell the two outcomes apart, because a swallowed write also returns
// EFI_SUCCESS. Only the stored bytes show whether the old value stayed.
TEST_P(BootFlowRule, SwallowsSixOnlyInTheStoredBoardState) {
  const BootFlowCase& c = GetParam();
  VendorRig rig;
  Store(rig, c.Variables);
  // Comes after the board state is stored, so the rule is already in force here. The value 2 still
  // gets through, as only 6 is held back.
  ASSERT_EQ(rig.Write(u"BootFlow", BOOT_FLOW_GUID, BOOT_FLOW_BEFORE), EFI_SUCCESS) << "fixture";
  EXPECT_EQ(rig.Write(u"BootFlow", BOOT_FLOW_GUID, c.Written), EFI_SUCCESS);
  EXPECT_EQ(rig.Stored(u"BootFlow", BOOT_FLOW_GUID), c.Kept ? c.Written : BOOT_FLOW_BEFORE);
}

// A write is swallowed when the stored SIBoardItemControl starts with 01 00 and the first four
// bytes written are 06 00 00 00. Extra bytes after those four do not matter, but three bytes are
// too few to match, and so is a board state of one byte. In the last two cases the flag table
// starts 00 01, which turns the substitute on, and its bytes 2 and 3 are what a read would return
// first. The outcome follows the stored bytes both times, so the rule must not look at the board
// state through the substitution.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootFlowRule,
    testing::Values(
        BootFlowCase{
            "state 01 00, 6 is swallowed", {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 0}))}, Le32(6), false},
        BootFlowCase{"state 01 00, a longer value starting with 6 is swallowed",
                     {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 0}))},
                     {6, 0, 0, 0, 9},
                     false},
        BootFlowCase{
            "state 01 00, 5 is stored", {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 0}))}, Le32(5), true},
        BootFlowCase{"state 01 00, 6 in fewer than 32 bits is stored",
                     {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 0}))},
                     {6, 0, 0},
                     true},
        BootFlowCase{
            "state 01 01, 6 is stored", {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 1}))}, Le32(6), true},
        BootFlowCase{"no board state, 6 is stored", {}, Le32(6), true},
        BootFlowCase{"a board state of one byte, 6 is stored", {ItemControl({1})}, Le32(6), true},
        // The substitute says 01 00 and would swallow the write; the stored state does not.
        BootFlowCase{
            "stored state 01 01 under a substitute of 01 00",
            {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 1})), BoardFlags(WithFirst(FLAG_TABLE_ON, {0, 1, 1, 0}))},
            Le32(6),
            true},
        BootFlowCase{
            "stored state 01 00 under a substitute of 01 01",
            {ItemControl(WithFirst(ITEM_CONTROL_STORED, {1, 0})), BoardFlags(WithFirst(FLAG_TABLE_ON, {0, 1, 1, 1}))},
            Le32(6),
            false}),
    storetest::CaseName());

}  // namespace
}  // namespace vendortest
