// Reads of the setup-override variables show the provider's values over the stored bytes;
// successful writes hand the provider the new values.
#include <gtest/gtest.h>

#include <map>

#include "platform/guids.h"
#include "tests/unit/store/store_fixture.h"
#include "tests/unit/vendor/vendor_rig.h"

namespace vendortest {
namespace {

using Kind = host::SettingsCall::Kind;

// The size beside each id matters as much as its offset: a provider value is laid over the stored
// bytes only when its length equals it. VMD_PORT shows this below, where 31 bytes are taken and 30
// are ignored.
constexpr std::uint64_t CSM_SUPPORT = 0x8000000100007009;        // Setup 0xCAA, 1 byte
constexpr std::uint64_t MT86_REPORT_INDEX = 0x800000000000700B;  // Setup 0xCB5, 1 byte
constexpr std::uint64_t PCIE_X16_3_SWITCH = 0x800000000000700A;  // Setup 0xD1B, 1 byte
constexpr std::uint64_t VMD_ENABLE = 0x8000000000007003;         // SaSetup 0xFA, 1 byte
constexpr std::uint64_t VMD_PORT = 0x8000000000007006;           // SaSetup 0xFB, 31 bytes
constexpr std::uint64_t MT86_REPORT1 = 0x800000000000700D;       // all 180 bytes of Mt86Report1

// Keeps the value next to the failing status, so a case can tell whether the read went by the
// status or just took the bytes it was given.
host::Setting Failing(std::uint64_t id, Bytes value, EFI_STATUS status) {
  host::Setting s = Answer(id, std::move(value));
  s.get_status = status;
  return s;
}

// Keeps call order and repeats, so comparing the result with an expected list also catches a
// setting asked for twice or out of turn.
std::vector<std::uint64_t> IdsOf(const std::vector<host::SettingsCall>& calls, Kind kind) {
  std::vector<std::uint64_t> ids;
  for (const auto& call : calls) {
    if (call.kind == kind) ids.push_back(call.id);
  }
  return ids;
}

// ---- reads ---------------------------------------------------------------------------------

struct ReadCase {
  const char* What;
  bool provider;
  std::vector<host::Setting> settings;
  const char16_t* variable;  // u"Setup" or u"SaSetup"
  // May be less than the full variable size. That is how a case puts a field past the end of the
  // data, such as 0xCB0 stored bytes against the field at 0xD1B.
  std::size_t storedSize;
  // Size of the caller's buffer. 0 makes the read a size query, and a value above storedSize shows
  // what happens to the spare bytes.
  UINTN room;
  EFI_STATUS status;
  // Left empty when the stored bytes should come back as they are. Each offset plus its length
  // must stay within storedSize, because the test copies these bytes without a bounds check.
  std::map<std::size_t, Bytes> laidOver;  // offset -> bytes that replace the stored ones
  // Lists settings the provider does not hold as well, since each one is asked for before its
  // absence is known. Empty means the provider must not be asked at all.
  std::vector<std::uint64_t> asked;       // GetSetting calls, in order
};

// Compares through a string object because comparing two char16_t pointers would compare
// addresses. Any name other than SaSetup gets the Setup GUID.
const EFI_GUID& GuidOf(const char16_t* variable) {
  return std::u16string(variable) == u"SaSetup" ? SA_SETUP_VARIABLE_GUID : SETUP_VARIABLE_GUID;
}

class SetupOverrideRead : public testing::TestWithParam<ReadCase> {};

// Stores a known pattern, gives the provider its settings, reads once, then compares the result
// with the same pattern patched at the laidOver offsets. The ids asked for and the stored bytes
// are checked in every case, including those where the read fails.
TEST_P(SetupOverrideRead, LaysTheProvidersValuesOverTheStoredBytes) {
  const ReadCase& c = GetParam();
  // An empty optional means no provider is installed, while a default config installs one that
  // holds no settings yet. The second form lets the settings arrive after the fixture write.
  std::optional<host::SettingsProviderConfig> config;
  if (c.provider) config = host::SettingsProviderConfig{};
  VendorRig rig(config);
  const Bytes stored = Pattern(c.storedSize, 0x11);
  ASSERT_EQ(rig.Write(c.variable, GuidOf(c.variable), stored), EFI_SUCCESS);
  // Configured after the fixture's write, which would otherwise hand the provider its bytes.
  rig.Provider().Configure(host::SettingsProviderConfig{c.settings});
  // The fixture write already offered its bytes to the provider, so its calls are dropped here and
  // the list checked below belongs to the read alone.
  rig.Provider().ClearCalls();

  const ReadResult read = rig.Read(c.variable, GuidOf(c.variable), c.room);
  EXPECT_EQ(read.status, c.status);
  // Holds for failed reads too: a buffer that is too small, or of size 0, still gets the full
  // stored size back so the caller can retry.
  EXPECT_EQ(read.size, c.storedSize);
  if (c.status == EFI_SUCCESS) {
    Bytes expected = stored;
    for (const auto& [offset, bytes] : c.laidOver) std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
    // 0xEE is the filler expected wherever the read wrote nothing. With a room of SETUP_SIZE + 8,
    // the last eight bytes must still be 0xEE, so the overlay may not reach past the value.
    expected.resize(c.room, 0xEE);
    EXPECT_EQ(read.data, expected);
    EXPECT_EQ(read.attributes, NV_BS_RT) << "the stored variable's attributes";
  } else {
    // A read that fails for lack of room must leave the whole buffer alone, with no partial copy.
    // For a size query both sides are empty.
    EXPECT_EQ(read.data, Bytes(c.room, 0xEE));
  }
  // The expected order is fixed and does not follow the offsets: MT86_REPORT_INDEX at 0xCB5 comes
  // before CSM_SUPPORT at 0xCAA.
  EXPECT_EQ(IdsOf(rig.Provider().Calls(), Kind::Get), c.asked);
  EXPECT_EQ(rig.Stored(c.variable, GuidOf(c.variable)), stored) << "a read changes nothing stored";
}

// A successful Setup read with a provider asks for nine ids and a SaSetup read for five, whatever
// the provider holds. Fit is judged per field: with 0xCB0 bytes stored, the byte at 0xCAA is
// replaced while 0xD1B is asked for but dropped. With 0xCAB bytes, the field at 0xCAA ends exactly
// at the end (0xCAA + 1) and still counts. An error status drops only its own setting, and a
// warning status does not drop the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupOverrideRead,
    testing::Values(
        ReadCase{"provider answers CsmSupport only",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A})},
                 u"Setup",
                 SETUP_SIZE,
                 SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xCAA, {0x5A}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}},
        ReadCase{"several settings, a larger buffer",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A}), Answer(PCIE_X16_3_SWITCH, {0xA5}), Answer(MT86_REPORT_INDEX, {0x01})},
                 u"Setup",
                 SETUP_SIZE,
                 SETUP_SIZE + 8,
                 EFI_SUCCESS,
                 {{0xCAA, {0x5A}}, {0xD1B, {0xA5}}, {0xCB5, {0x01}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}},
        ReadCase{"no provider installed", false, {}, u"Setup", SETUP_SIZE, SETUP_SIZE, EFI_SUCCESS, {}, {}},
        ReadCase{"a buffer too small for the variable",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A})},
                 u"Setup",
                 SETUP_SIZE,
                 SETUP_SIZE - 1,
                 EFI_BUFFER_TOO_SMALL,
                 {},
                 {}},
        ReadCase{"a size query",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A})},
                 u"Setup",
                 SETUP_SIZE,
                 0,
                 EFI_BUFFER_TOO_SMALL,
                 {},
                 {}},
        ReadCase{"a provider value of another size is left out",
                 true,
                 {Answer(VMD_PORT, Pattern(30, 0x80)), Answer(VMD_ENABLE, {0x01})},
                 u"SaSetup",
                 SA_SETUP_SIZE,
                 SA_SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xFA, {0x01}}},
                 {VMD_ENABLE, 0x8000000000007005, VMD_PORT, 0x8000000000007007, 0x8000000000007008}},
        ReadCase{"only a value of another size: the stored variable",
                 true,
                 {Answer(VMD_PORT, Pattern(30, 0x80))},
                 u"SaSetup",
                 SA_SETUP_SIZE,
                 SA_SETUP_SIZE,
                 EFI_SUCCESS,
                 {},
                 {VMD_ENABLE, 0x8000000000007005, VMD_PORT, 0x8000000000007007, 0x8000000000007008}},
        ReadCase{"an array setting of its full size",
                 true,
                 {Answer(VMD_PORT, Pattern(31, 0x80))},
                 u"SaSetup",
                 SA_SETUP_SIZE,
                 SA_SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xFB, Pattern(31, 0x80)}},
                 {VMD_ENABLE, 0x8000000000007005, VMD_PORT, 0x8000000000007007, 0x8000000000007008}},
        ReadCase{"a field past the data read is left out",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A}), Answer(PCIE_X16_3_SWITCH, {0xA5})},
                 u"Setup",
                 0xCB0,
                 SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xCAA, {0x5A}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}},
        ReadCase{"a field ending exactly at the data's end",
                 true,
                 {Answer(CSM_SUPPORT, {0x5A})},
                 u"Setup",
                 0xCAB,
                 0xCAB,
                 EFI_SUCCESS,
                 {{0xCAA, {0x5A}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}},
        ReadCase{"an error from the provider skips the setting",
                 true,
                 {Failing(CSM_SUPPORT, {0x5A}, EFI_DEVICE_ERROR), Answer(PCIE_X16_3_SWITCH, {0xA5})},
                 u"Setup",
                 SETUP_SIZE,
                 SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xD1B, {0xA5}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}},
        ReadCase{"a warning from the provider still hands the value over",
                 true,
                 {Failing(CSM_SUPPORT, {0x5A}, EFI_WARN_STALE_DATA)},
                 u"Setup",
                 SETUP_SIZE,
                 SETUP_SIZE,
                 EFI_SUCCESS,
                 {{0xCAA, {0x5A}}},
                 {MT86_REPORT_INDEX, 0x800000000000700C, CSM_SUPPORT, 0x8000000000007011, 0x8000000000007012,
                  0x8000000000007013, 0x8000000000007014, 0x8000000000007017, PCIE_X16_3_SWITCH}}),
    storetest::CaseName());

// The first read runs with no provider and must return the plain stored bytes. The second must
// then see the new provider, so a failed lookup may not be remembered as final.
TEST(SetupOverrideRead, FindsAProviderInstalledAfterTheDriverEntry) {
  VendorRig rig;
  const Bytes stored = Pattern(SETUP_SIZE, 0x11);
  ASSERT_EQ(rig.Write(u"Setup", SETUP_VARIABLE_GUID, stored), EFI_SUCCESS);
  EXPECT_EQ(rig.Read(u"Setup", SETUP_VARIABLE_GUID, SETUP_SIZE).data, stored);

  rig.Machine().InstallSettingsProvider(host::SettingsProviderConfig{{Answer(CSM_SUPPORT, {0x5A})}});
  const ReadResult read = rig.Read(u"Setup", SETUP_VARIABLE_GUID, SETUP_SIZE);
  EXPECT_EQ(read.status, EFI_SUCCESS);
  EXPECT_EQ(read.data[0xCAA], 0x5A);
}

// The provider holds a value of the full 180 bytes, which would be enough to make up an answer.
// The read must still fail, because overrides only patch bytes that came from the store.
TEST(SetupOverrideRead, AVariableNotStoredIsNotFoundWhateverTheProviderHolds) {
  VendorRig rig(host::SettingsProviderConfig{{Answer(MT86_REPORT1, Pattern(180, 1))}});
  EXPECT_EQ(rig.Read(u"Mt86Report1", SETUP_VARIABLE_GUID, 180).status, EFI_NOT_FOUND);
  EXPECT_TRUE(rig.Provider().Calls().empty()) << "the provider is asked only about a value that was read";
}

// ---- writes --------------------------------------------------------------------------------

host::SettingsCall SetCall(std::uint64_t id, Bytes value, EFI_STATUS status) {
  // The entry pointer stays at its default here, which is why recorded calls go through
  // WithoutEntries before they are compared with these.
  host::SettingsCall call;
  call.kind = Kind::Set;
  call.id = id;
  call.value = std::move(value);
  call.status = status;
  return call;
}

// Sets no value, so a recorded Get matches only if its value field is also at the default, even
// where the provider answered with data.
host::SettingsCall GetCall(std::uint64_t id, EFI_STATUS status) {
  host::SettingsCall call;
  call.kind = Kind::Get;
  call.id = id;
  call.status = status;
  return call;
}

// The entry pointers are the driver's own; the rest of each call is compared whole.
std::vector<host::SettingsCall> WithoutEntries(std::vector<host::SettingsCall> calls) {
  // Works on its own copy, because the parameter is taken by value, so the provider's recorded
  // list keeps its pointers.
  for (auto& call : calls) call.entry = nullptr;
  return calls;
}

// Here one setting covers the entire variable, so exactly one Set with all 180 bytes is expected
// and no Get. The provider starts with a different pattern, which makes the change visible.
TEST(SetupOverrideWrite, AWrittenReportIsHandedOverWhole) {
  VendorRig rig(host::SettingsProviderConfig{{Answer(MT86_REPORT1, Pattern(180, 0x40))}});
  const Bytes report = Pattern(180, 0x09);
  ASSERT_EQ(rig.Write(u"Mt86Report1", SETUP_VARIABLE_GUID, report), EFI_SUCCESS);
  EXPECT_EQ(WithoutEntries(rig.Provider().Calls()),
            std::vector<host::SettingsCall>{SetCall(MT86_REPORT1, report, EFI_SUCCESS)});
  EXPECT_EQ(rig.Provider().Find(MT86_REPORT1)->value, report);
  EXPECT_EQ(rig.Stored(u"Mt86Report1", SETUP_VARIABLE_GUID), report);
}

TEST(SetupOverrideWrite, AFailedWriteHandsOverNothing) {
  VendorRig rig(host::SettingsProviderConfig{{Answer(MT86_REPORT1, Pattern(180, 0x40))}});
  // Making flash program operations fail in the main area stops the new value from being stored.
  // The empty call list then shows that the hand-over waits for the store to succeed.
  rig.Machine().Flash().Faults().FailRange(rig.Machine().MainArea(), 0x20000, host::FlashOpKind::Program);
  EXPECT_TRUE(EfiError(rig.Write(u"Mt86Report1", SETUP_VARIABLE_GUID, Pattern(180, 0x09))));
  EXPECT_TRUE(rig.Provider().Calls().empty());
  EXPECT_EQ(rig.Stored(u"Mt86Report1", SETUP_VARIABLE_GUID), std::nullopt);
}

// A setting the provider refuses is asked for once more, with both cells preset to 0; the
// write itself stands.
TEST(SetupOverrideWrite, ARefusedSettingIsAskedForAgainAndTheWriteStands) {
  // The provider's 0x01 differs from the 0x02 written below, so after the refusal the provider and
  // the store disagree about this byte. The last check relies on that difference.
  host::Setting refused = Answer(CSM_SUPPORT, {0x01});
  refused.refuse_writes = true;
  VendorRig rig(host::SettingsProviderConfig{{refused, Answer(PCIE_X16_3_SWITCH, {0x00})}});
  Bytes setup = Pattern(SETUP_SIZE, 0x11);
  // Fixed values replace the pattern at the two configured offsets. The other expected bytes are
  // read from setup itself, so they follow the pattern without being spelled out.
  setup[0xCAA] = 0x02;
  setup[0xD1B] = 0x03;
  ASSERT_EQ(rig.Write(u"Setup", SETUP_VARIABLE_GUID, setup), EFI_SUCCESS);

  const auto& calls = rig.Provider().Calls();
  // One Set per setting in the driver's order, with one Get added right after the refused one.
  // Settings the provider does not hold answer EFI_NOT_FOUND and get no such second call, so the
  // retry belongs to the refusal and not to every failed Set.
  std::vector<host::SettingsCall> expected = {
      SetCall(MT86_REPORT_INDEX, {setup[0xCB5]}, EFI_NOT_FOUND),
      SetCall(0x800000000000700C, {setup[0xCB6]}, EFI_NOT_FOUND),
      SetCall(CSM_SUPPORT, {0x02}, EFI_WRITE_PROTECTED),
      GetCall(CSM_SUPPORT, EFI_SUCCESS),
      SetCall(0x8000000000007011, {setup[0xCB7]}, EFI_NOT_FOUND),
      SetCall(0x8000000000007012, {setup[0xCB8]}, EFI_NOT_FOUND),
      SetCall(0x8000000000007013, {setup[0xCB9]}, EFI_NOT_FOUND),
      SetCall(0x8000000000007014, {setup[0xCBA]}, EFI_NOT_FOUND),
      SetCall(0x8000000000007017, {setup[0xCBC]}, EFI_NOT_FOUND),
      SetCall(PCIE_X16_3_SWITCH, {0x03}, EFI_SUCCESS),
  };
  // Must come before the read at the end of the test, because that read asks the provider again
  // and adds Get calls to its list.
  EXPECT_EQ(WithoutEntries(calls), expected);
  EXPECT_EQ(rig.Provider().Find(CSM_SUPPORT)->value, Bytes{0x01}) << "refused";
  EXPECT_EQ(rig.Provider().Find(PCIE_X16_3_SWITCH)->value, Bytes{0x03});
  EXPECT_EQ(rig.Stored(u"Setup", SETUP_VARIABLE_GUID), setup);
  // The store holds 0x02 at this offset and the provider still holds 0x01, and the read answers
  // with the provider's byte.
  EXPECT_EQ(rig.Read(u"Setup", SETUP_VARIABLE_GUID, SETUP_SIZE).data[0xCAA], 0x01)
      << "reads keep showing the provider's value";
}

// Only data that is the variable's whole new value says what each setting now holds.
TEST(SetupOverrideWrite, HandsOverOnlySettingsTheWrittenValueHolds) {
  struct Case {
    const char* what;
    std::size_t storedBefore;  // 0: not stored
    UINT32 attributes;
    std::size_t dataSize;
    std::vector<std::uint64_t> handedOver;
  };
  // With 0xCB6 bytes the last index is 0xCB5, so the fields at 0xCAA and 0xCB5 fit and the one at
  // 0xCB6 does not. 0x100 bytes end before the first field. In the append case, 0x40 is the UEFI
  // append attribute: its data is SETUP_SIZE long, but it lands after the 0x100 bytes already
  // stored, so its offsets are not those of the variable. Both deletes leave no value to hand
  // over.
  const Case cases[] = {
      {"a value that ends inside the table's fields", 0, NV_BS_RT, 0xCB6, {MT86_REPORT_INDEX, CSM_SUPPORT}},
      {"a value too short for any field", 0, NV_BS_RT, 0x100, {}},
      {"an append", 0x100, NV_BS_RT | 0x40, SETUP_SIZE, {}},
      {"a delete by attributes without boot-service access", SETUP_SIZE, 0, SETUP_SIZE, {}},
      {"a delete by size 0", SETUP_SIZE, NV_BS_RT, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VendorRig rig(host::SettingsProviderConfig{{Answer(CSM_SUPPORT, {0x01}), Answer(MT86_REPORT_INDEX, {0x01})}});
    if (c.storedBefore != 0) {
      ASSERT_EQ(rig.Write(u"Setup", SETUP_VARIABLE_GUID, Pattern(c.storedBefore, 0x30)), EFI_SUCCESS);
    }
    // Storing the earlier value may itself hand settings over, as a full SETUP_SIZE write does, so
    // those calls are cleared before the write under test.
    rig.Provider().ClearCalls();
    const Bytes data = Pattern(c.dataSize, 0x50);
    const EFI_STATUS status = rig.Write(u"Setup", SETUP_VARIABLE_GUID, data, c.attributes);
    ASSERT_FALSE(EfiError(status)) << status;
    // Collects only the calls the provider accepted. It holds two settings, so Sets for other ids
    // answer with an error and stay out of the list.
    std::vector<std::uint64_t> accepted;
    for (const auto& call : rig.Provider().Calls()) {
      // No setting here refuses writes, so a Get would mean the driver asked again without a
      // refusal.
      EXPECT_EQ(call.kind, Kind::Set);
      if (call.status == EFI_SUCCESS) accepted.push_back(call.id);
    }
    EXPECT_EQ(accepted, c.handedOver);
  }
}

// Name and GUID must both match. The first write has the right name under the SaSetup GUID, and
// the second has the right GUID with one extra letter, which a comparison by prefix would let
// through.
TEST(SetupOverrideWrite, OtherVariablesAndNoProviderLeaveTheWriteAlone) {
  VendorRig rig(host::SettingsProviderConfig{{Answer(CSM_SUPPORT, {0x01})}});
  const Bytes setup = Pattern(SETUP_SIZE, 0x11);
  ASSERT_EQ(rig.Write(u"Setup", SA_SETUP_VARIABLE_GUID, setup), EFI_SUCCESS) << "Setup of another GUID";
  ASSERT_EQ(rig.Write(u"Setupx", SETUP_VARIABLE_GUID, setup), EFI_SUCCESS);
  EXPECT_TRUE(rig.Provider().Calls().empty());

  // Without a provider the same write that would hand over settings must still succeed, so a
  // missing provider is not an error.
  VendorRig bare;
  EXPECT_EQ(bare.Write(u"Setup", SETUP_VARIABLE_GUID, setup), EFI_SUCCESS);
  EXPECT_TRUE(bare.Provider().Calls().empty());
}

}  // namespace
}  // namespace vendortest
