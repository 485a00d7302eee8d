// The memory-overwrite lock through the public SetVariable: the states before and after
// ready-to-lock, the plain lock, the key and its single attempt, and the next boot.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guids.h"
#include "tests/unit/smi/smi_rig.h"
#include "varstore/driver_state.h"
#include "varstore/services/mor_lock.h"
#include "varstore/services/set_variable.h"

namespace smitest {
namespace {

// Exercises the two memory-overwrite variables and the lock state kept in gVarStore.Mor. Each test
// builds a SmiRig first, then calls ReadyToLock to arm the filter, and from there writes through
// SetControl, SetLock or Set, comparing the returned status with the stored value and the lock
// flags. Most writes take the full SetVariable path; MorSetVariableFilter is called directly where
// its own answer must be told apart from that of the later checks. Two parameterised suites cover
// the format rules for the control and the lock variable.
constexpr std::u16string_view CONTROL = u"MemoryOverwriteRequestControl";
constexpr std::u16string_view LOCK = u"MemoryOverwriteRequestControlLock";
const EFI_GUID& CONTROL_GUID = MEMORY_ONLY_RESET_CONTROL_GUID;
const EFI_GUID& LOCK_GUID = MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID;
// Non-volatile, boot-service and runtime access: bits 0x01, 0x02 and 0x04 together.
constexpr UINT32 NV_BS_RT = 0x07;

EFI_STATUS Set(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  // The converted name must stay in a local, because SetVariable gets a bare pointer into it.
  // Empty data is passed as a null pointer with size 0, the form used for a delete.
  const auto units = ExactName(name);
  return SetVariable(units.data(), &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
}

EFI_STATUS SetControl(UINT8 value) { return Set(CONTROL, CONTROL_GUID, NV_BS_RT, {value}); }
EFI_STATUS SetLock(const Bytes& data) { return Set(LOCK, LOCK_GUID, NV_BS_RT, data); }

void ReadyToLock() {
  // Calls the notification function directly, as the firmware would when the protocol is
  // installed. Before this call the filter is not armed and the variables follow the ordinary
  // rules.
  EXPECT_EQ(SmmReadyToLockNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, nullptr), EFI_SUCCESS);
}

const Bytes KEY = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// Differs from KEY in the last byte alone, so a comparison that stopped short of all eight bytes
// would accept it.
const Bytes OTHER_KEY = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};

TEST(MorReadyToLock, InitialisesBothVariablesLocksSmmAndArmsTheFilter) {
  SmiRig rig;
  EXPECT_FALSE(gVarStore.Flags.SmmLocked);
  ReadyToLock();
  EXPECT_TRUE(gVarStore.Flags.SmmLocked);
  EXPECT_TRUE(gVarStore.Mor.MorFilterArmed);
  EXPECT_FALSE(gVarStore.Mor.MorLocked);
  // Neither variable was in the store, so both values here were created by the notification.
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0});
  EXPECT_EQ(rig.Attributes(LOCK, LOCK_GUID), NV_BS_RT);
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0});
  EXPECT_EQ(rig.Attributes(CONTROL, CONTROL_GUID), NV_BS_RT);
}

TEST(MorReadyToLock, KeepsARequestAlreadyStoredButOpensALockLeftFromTheLastBoot) {
  // The stored request must outlive the reboot that it is meant for, while a stored lock state of
  // 2 describes a lock whose key is no longer in memory. That is why one is kept and the other is
  // set back to 0.
  SmiRig rig({{.Name = u"MemoryOverwriteRequestControl", .Guid = CONTROL_GUID, .Data = {0x01}, .Flags = 0x81},
              {.Name = u"MemoryOverwriteRequestControlLock", .Guid = LOCK_GUID, .Data = {0x02}, .Flags = 0x81}});
  ReadyToLock();
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0x01});
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0});
  EXPECT_EQ(SetControl(0x00), EFI_SUCCESS);
}

TEST(MorFilter, BeforeReadyToLockOnlyTheGeneralRulesApply) {
  SmiRig rig;
  // The same value 0x10 is refused further down; only the arming in between makes the difference.
  EXPECT_EQ(SetControl(0x10), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0x10});
  EXPECT_EQ(Set(CONTROL, CONTROL_GUID, 0, {}), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), std::nullopt);
  // A lock value of 5 is stored like any other data at this stage and changes no lock state.
  EXPECT_EQ(SetLock({0x05}), EFI_SUCCESS);
  EXPECT_FALSE(gVarStore.Mor.MorLocked);

  ReadyToLock();
  EXPECT_EQ(SetControl(0x10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(CONTROL, CONTROL_GUID, 0, {}), EFI_INVALID_PARAMETER);
  // The control variable had been deleted above, so ready-to-lock created it afresh with 0, and
  // neither refused call changed it.
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0});
}

// One write of one of the two variables right after ready-to-lock.
struct WriteCase {
  // Also used as the test name through CaseName, so it must be unique within its suite and made of
  // letters, digits and underscores.
  const char* label;
  UINT32 attributes;
  Bytes data;
  EFI_STATUS expected;
};

// GoogleTest finds this overload by argument lookup and prints the label in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }
std::string CaseName(const testing::TestParamInfo<WriteCase>& param) { return param.param.label; }

class MorControlValues : public testing::TestWithParam<WriteCase> {};

TEST_P(MorControlValues, AreCheckedOnceArmed) {
  const WriteCase& c = GetParam();
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(Set(CONTROL, CONTROL_GUID, c.attributes, c.data), c.expected);
  // After a refusal the value must still be the 0 that ready-to-lock stored; after a success it is
  // the data just written.
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), c.expected == EFI_SUCCESS ? c.data : Bytes{0});
}

// Bits 0x01 and 0x10 are the defined ones, and 0x10 counts only together with 0x01: 0x11 passes,
// 0x10 alone does not, and 0x13 fails for its bit 0x02. Attributes must be exactly 0x07, so 0x03
// lacks runtime access and 0x47 adds the append bit. A delete fails too, with attributes 0 and no
// data.
INSTANTIATE_TEST_SUITE_P(Mor, MorControlValues,
                         testing::Values(WriteCase{"clear", NV_BS_RT, {0x00}, EFI_SUCCESS},
                                         WriteCase{"request", NV_BS_RT, {0x01}, EFI_SUCCESS},
                                         WriteCase{"request_without_detection", NV_BS_RT, {0x11}, EFI_SUCCESS},
                                         WriteCase{"detection_bit_alone", NV_BS_RT, {0x10}, EFI_INVALID_PARAMETER},
                                         WriteCase{"undefined_bit", NV_BS_RT, {0x02}, EFI_INVALID_PARAMETER},
                                         WriteCase{"undefined_with_defined", NV_BS_RT, {0x13}, EFI_INVALID_PARAMETER},
                                         WriteCase{"top_bit", NV_BS_RT, {0x80}, EFI_INVALID_PARAMETER},
                                         WriteCase{"two_bytes", NV_BS_RT, {0x01, 0x00}, EFI_INVALID_PARAMETER},
                                         WriteCase{"not_runtime", 0x03, {0x01}, EFI_INVALID_PARAMETER},
                                         WriteCase{"append", 0x47, {0x01}, EFI_INVALID_PARAMETER},
                                         WriteCase{"delete", 0, {}, EFI_INVALID_PARAMETER}),
                         CaseName);

class MorLockFormat : public testing::TestWithParam<WriteCase> {};

TEST_P(MorLockFormat, IsCheckedBeforeTheState) {
  const WriteCase& c = GetParam();
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(Set(LOCK, LOCK_GUID, c.attributes, c.data), c.expected);
  EXPECT_FALSE(gVarStore.Mor.MorLocked);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0});
}

// Attributes of 0 or an empty payload count as a delete and give EFI_WRITE_PROTECTED; other faults
// give EFI_INVALID_PARAMETER. The value 2 may be stored as a state but not written by a caller,
// and nine bytes are one more than a key.
INSTANTIATE_TEST_SUITE_P(Mor, MorLockFormat,
                         testing::Values(WriteCase{"delete", 0, {}, EFI_WRITE_PROTECTED},
                                         WriteCase{"delete_with_data", 0, {0x01}, EFI_WRITE_PROTECTED},
                                         WriteCase{"empty_write", NV_BS_RT, {}, EFI_WRITE_PROTECTED},
                                         WriteCase{"not_runtime", 0x03, {0x01}, EFI_INVALID_PARAMETER},
                                         WriteCase{"two_bytes", NV_BS_RT, {0x01, 0x00}, EFI_INVALID_PARAMETER},
                                         WriteCase{"nine_bytes", NV_BS_RT, Bytes(9, 0x01), EFI_INVALID_PARAMETER},
                                         WriteCase{"value_two", NV_BS_RT, {0x02}, EFI_INVALID_PARAMETER}),
                         CaseName);

TEST(MorFilter, ASizeWithoutDataIsRefusedBeforeTheDeleteRule) {
  SmiRig rig;
  ReadyToLock();
  const auto lock = ExactName(LOCK);
  // Both calls claim one byte but pass no pointer. The second also has attributes 0, which would
  // count as a delete, so its EFI_INVALID_PARAMETER shows that the pointer is checked first.
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, lock.data(), &LOCK_GUID, NV_BS_RT, 1, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, lock.data(), &LOCK_GUID, 0, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST(MorLock, PlainLockStoresOneAndRefusesEveryLaterWriteOfEither) {
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(SetControl(0x01), EFI_SUCCESS);
  EXPECT_EQ(SetLock({0x00}), EFI_SUCCESS);  // unlocking what is open is a plain write
  EXPECT_FALSE(gVarStore.Mor.MorLocked);

  EXPECT_EQ(SetLock({0x01}), EFI_SUCCESS);
  EXPECT_TRUE(gVarStore.Mor.MorLocked);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x01});

  EXPECT_EQ(SetControl(0x00), EFI_ACCESS_DENIED);
  // Writing the value already stored is refused as well: the lock looks at the state, not at
  // whether anything would change.
  EXPECT_EQ(SetControl(0x01), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetLock({0x00}), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetLock({0x01}), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetLock(KEY), EFI_ACCESS_DENIED);  // no key was set, so none unlocks
  // The format checks still answer first.
  EXPECT_EQ(SetControl(0x10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(LOCK, LOCK_GUID, 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0x01});
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x01});
}

TEST(MorLock, TheRightKeyUnlocksAndStoresZero) {
  SmiRig rig;
  ReadyToLock();
  // Eight bytes sent while the lock is open set the key and close it; the same eight bytes sent
  // while it is closed are compared with that key.
  EXPECT_EQ(SetLock(KEY), EFI_SUCCESS);
  EXPECT_TRUE(gVarStore.Mor.MorLocked);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x02});  // the state, never the key
  EXPECT_EQ(SetControl(0x01), EFI_ACCESS_DENIED);
  // A one-byte 0 does not open a lock that was closed with a key.
  EXPECT_EQ(SetLock({0x00}), EFI_ACCESS_DENIED);

  EXPECT_EQ(SetLock(KEY), EFI_SUCCESS);
  EXPECT_FALSE(gVarStore.Mor.MorLocked);
  // The key is wiped on unlocking, so it does not stay in memory for a later lock.
  EXPECT_EQ(gVarStore.Mor.MorLockKey, 0u);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x00});
  EXPECT_EQ(SetControl(0x01), EFI_SUCCESS);
}

TEST(MorLock, AWrongKeySpendsTheOnlyAttempt) {
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(SetLock(KEY), EFI_SUCCESS);
  EXPECT_EQ(SetLock(OTHER_KEY), EFI_ACCESS_DENIED);
  // The right key now fails too: the wrong one before it used up the single attempt, which rules
  // out trying keys one after another.
  EXPECT_EQ(SetLock(KEY), EFI_ACCESS_DENIED);
  EXPECT_TRUE(gVarStore.Mor.MorLocked);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x02});
  EXPECT_EQ(SetControl(0x00), EFI_ACCESS_DENIED);
}

TEST(MorLock, AZeroKeyLocksForGood) {
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(SetLock(Bytes(8, 0)), EFI_SUCCESS);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x02});
  EXPECT_EQ(SetLock(Bytes(8, 0)), EFI_ACCESS_DENIED);
  EXPECT_TRUE(gVarStore.Mor.MorLocked);
}

TEST(MorLock, TheNextBootStartsUnlockedWithNoKey) {
  SmiRig rig;
  ReadyToLock();
  EXPECT_EQ(SetControl(0x01), EFI_SUCCESS);
  EXPECT_EQ(SetLock(KEY), EFI_SUCCESS);

  // The restart clears the lock flag and key held in memory but keeps the stored variables, so the
  // two disagree until the next ready-to-lock.
  rig.Reboot();
  EXPECT_FALSE(gVarStore.Mor.MorLocked);
  EXPECT_EQ(gVarStore.Mor.MorLockKey, 0u);
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x02});  // until SMM is locked again
  ReadyToLock();
  EXPECT_EQ(rig.Value(LOCK, LOCK_GUID), Bytes{0x00});
  // The request survives both the restart and the second initialisation; only the lock variable is
  // reset.
  EXPECT_EQ(rig.Value(CONTROL, CONTROL_GUID), Bytes{0x01});
  EXPECT_EQ(SetControl(0x00), EFI_SUCCESS);
}

TEST(MorFilter, HandlesOnlyTheExactNamesUnderTheirOwnGuids) {
  SmiRig rig;
  ReadyToLock();
  // Set by hand so that a well-formed write the filter handles ends in EFI_ACCESS_DENIED.
  // EFI_UNSUPPORTED then clearly means that the filter left the request to the ordinary path.
  gVarStore.Mor.MorLocked = true;
  const auto control = ExactName(CONTROL);
  const auto lock = ExactName(LOCK);
  // Only letter case differs here, and the next name only adds a trailing X, so a case-blind or
  // prefix comparison would wrongly match.
  const auto folded = ExactName(u"memoryoverwriterequestcontrol");
  const auto longer = ExactName(u"MemoryOverwriteRequestControlLockX");
  const UINT8 one = 1;
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, control.data(), &LOCK_GUID, NV_BS_RT, 1, &one),
            EFI_UNSUPPORTED);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, lock.data(), &CONTROL_GUID, NV_BS_RT, 1, &one),
            EFI_UNSUPPORTED);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, control.data(), &VENDOR_GUID, NV_BS_RT, 1, &one),
            EFI_UNSUPPORTED);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, folded.data(), &CONTROL_GUID, NV_BS_RT, 1, &one),
            EFI_UNSUPPORTED);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, longer.data(), &LOCK_GUID, NV_BS_RT, 1, &one), EFI_UNSUPPORTED);
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, nullptr, &LOCK_GUID, NV_BS_RT, 1, &one), EFI_UNSUPPORTED);
  // The one correct pair of name and GUID, which proves that the lock set above is in force and
  // that the earlier answers came from the mismatch.
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, control.data(), &CONTROL_GUID, NV_BS_RT, 1, &one),
            EFI_ACCESS_DENIED);
}

TEST(MorFilter, ARequestWithoutGuidGoesOnToTheArgumentCheck) {
  SmiRig rig;
  ReadyToLock();
  const auto lock = ExactName(LOCK);
  const UINT8 one = 1;
  EXPECT_EQ(MorSetVariableFilter(&gVarStore.Services, lock.data(), nullptr, NV_BS_RT, 1, &one), EFI_UNSUPPORTED);
  // The filter passes the request on, and the general argument check in SetVariable then refuses
  // the missing GUID.
  EXPECT_EQ(SetVariable(lock.data(), nullptr, NV_BS_RT, 1, &one), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(gVarStore.Mor.MorLocked);
}

}  // namespace
}  // namespace smitest
