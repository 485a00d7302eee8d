// Secure Boot modes and guards on the booted driver, through EFI_SMM_VARIABLE_PROTOCOL, with
// the authenticated-write tests' stand-in signature service: the mode changes of PK writes,
// VendorKeys, the emulated "SecureBootEnable", the "SecureBootSetup" guard and its CMOS
// override, the read-only variables, and the settings cache.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/guids.h"
#include "platform/secure_boot_variables.h"
#include "platform/smm_variable_protocol.h"
#include "tests/support/store_reading.h"
#include "tests/unit/auth/auth_rig.h"
#include "varstore/driver_state.h"
#include "varstore/secureboot/secure_boot_tests.h"

namespace {

using namespace authtest;

constexpr EFI_GUID GLOBAL = EFI_GLOBAL_VARIABLE_GUID;
constexpr EFI_GUID DATABASE = EFI_IMAGE_SECURITY_DATABASE_GUID;
constexpr UINT32 BS = 0x02;
constexpr UINT32 BS_RT = 0x06;
constexpr UINT32 NV_BS = 0x03;

// Gives nullopt for a missing variable and also for one that is not exactly one byte long.
std::optional<UINT8> Byte(AuthMachine& m, std::u16string_view name, const EFI_GUID& guid) {
  const auto value = m.Get(name, guid);
  if (!value || value->size() != 1) return std::nullopt;
  return (*value)[0];
}

// Passes the caller's size on unchanged, because for some names the buffer size decides how the
// read is answered. The call may raise size to the length it needs, so the result is cut to the
// smaller of the two and never grows past what was handed in.
EFI_STATUS GetSized(AuthMachine& m, std::u16string_view name, const EFI_GUID& guid, UINTN size, Bytes* out) {
  const auto* variables =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(m.Machine().LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  const std::vector<CHAR16> n = fixture::Name(name);
  out->assign(size, 0xEE);
  const EFI_STATUS status = variables->SmmGetVariable(n.data(), &guid, nullptr, &size, out->data());
  out->resize(std::min<std::size_t>(size, out->size()));
  return status;
}

void SetCmosOverride(AuthMachine& m, UINT8 value) {
  m.Machine().BoardPortModel().Cmos().SetRegister(SECURE_BOOT_CMOS_OVERRIDE_REGISTER, value);
}

Bytes EnrolledPk() { return CertificateList({"pk"}); }

Bytes Hash(std::uint8_t seed) { return Bytes(32, seed); }

// PK (signed by nobody: no PK is enrolled yet, and User mode without "DeploymentModeNv"
// changes no mode), then the mode the next boot starts in.
void Prepare(AuthMachine& m, std::optional<UINT8> mode, bool pk) {
  // The PK goes in while the machine still runs without a stored mode, so this write creates no
  // "DeploymentModeNv". That matters because the variable accepts one creation and refuses later
  // writes. A failed ASSERT leaves only this helper; the calling test goes on.
  if (pk) {
    ASSERT_EQ(m.Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(1), EnrolledPk(), "x")),
              EFI_SUCCESS);
  }
  if (mode) {
    ASSERT_EQ(m.Set(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, NV_BS_RT, {*mode}), EFI_SUCCESS);
  }
  // The driver takes up the stored mode at boot. Without the reboot the PK write under test would
  // still be judged in User mode.
  ASSERT_TRUE(m.Machine().Reboot().Succeeded());
}

// Enroll and Replace write the same payload; they differ only in whether a PK is already there.
enum class PkWrite { Enroll, Replace, Delete };

// A delete is a signed write with an empty payload. It is signed with At(20), where Prepare used
// At(1), so it can follow an enrolled PK. Tests that call this twice delete first, so the second
// write meets no stored PK.
EFI_STATUS WritePk(AuthMachine& m, PkWrite write) {
  const Bytes payload = write == PkWrite::Delete ? Bytes{} : EnrolledPk();
  return m.Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(20), payload, Cert("pk")));
}

// Each row boots its own machine, does one PK write and compares the stored mode and "SetupMode".
// The row labels give the values: 0 User, 1 Setup, 2 Audit, 3 Deployed. In the first row mode 1
// without a PK becomes 0 on enrollment, and "SetupMode" is created as 0. Where the mode does not
// move, "SetupMode" is expected to be absent, since only a mode change creates it.
TEST(SecureBootModes, APkWriteMovesTheModeAsTheTableSays) {
  struct Case {
    const char* what;
    std::optional<UINT8> mode;  // "DeploymentModeNv" at boot; none: absent
    bool pk;                    // a PK enrolled at boot
    PkWrite write;
    std::optional<UINT8> modeAfter;
    std::optional<UINT8> setupModeAfter;
  };
  constexpr std::nullopt_t NONE = std::nullopt;
  const Case cases[] = {
      {"Setup, PK enrolled", 1, false, PkWrite::Enroll, 0, 0},
      {"User, PK deleted", 0, true, PkWrite::Delete, 1, 1},
      {"User without DeploymentModeNv, PK deleted", NONE, true, PkWrite::Delete, 1, 1},
      {"User, PK replaced", 0, true, PkWrite::Replace, 0, NONE},
      {"first enrollment in User mode", NONE, false, PkWrite::Enroll, NONE, NONE},
      // A PK enrolled in Audit mode deploys the platform; one deleted in Deployed mode leaves
      // it in Setup mode. Both PK writes succeed.
      {"Audit, PK enrolled", 2, false, PkWrite::Enroll, 3, 0},
      {"Deployed, PK deleted", 3, true, PkWrite::Delete, 1, 1},
      {"Audit, PK deleted", 2, true, PkWrite::Delete, 2, NONE},
      {"Deployed, PK replaced", 3, true, PkWrite::Replace, 3, NONE},
  };
  for (const Case& c : cases) {
    AuthMachine m;
    Prepare(m, c.mode, c.pk);
    EXPECT_EQ(WritePk(m, c.write), EFI_SUCCESS) << c.what;
    EXPECT_EQ(m.Get(u"PK", GLOBAL).has_value(), c.write != PkWrite::Delete) << c.what;
    EXPECT_EQ(Byte(m, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), c.modeAfter) << c.what;
    EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), c.setupModeAfter) << c.what;
  }
}

// The mode is kept across boots, and "SetupMode", once created, changes where it lies.
TEST(SecureBootModes, DeletingAndEnrollingAgainWritesBothVariablesEachTime) {
  AuthMachine m;
  Prepare(m, std::nullopt, true);
  ASSERT_EQ(WritePk(m, PkWrite::Delete), EFI_SUCCESS);
  EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), 1);
  ASSERT_EQ(WritePk(m, PkWrite::Enroll), EFI_SUCCESS);
  EXPECT_EQ(Byte(m, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 0);
  EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), 0);

  ASSERT_TRUE(m.Machine().Reboot().Succeeded());
  EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), std::nullopt) << "a volatile report variable ends with its boot";
  // The PK enrolled again above carries At(20), so this delete is signed with the later At(30)
  // instead of going through WritePk.
  ASSERT_EQ(m.Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(30), {}, Cert("pk"))),
            EFI_SUCCESS);
  EXPECT_EQ(Byte(m, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 1) << "User mode was loaded again";
}

// The PK write is made, the mode write then fails: the failure is the answer and the mode
// stays, so a later enrollment still finds User mode and changes nothing.
TEST(SecureBootModes, AFailedModeWriteIsTheAnswerAndLeavesTheMode) {
  AuthMachine m;
  Prepare(m, 0, true);
  // The delete retires PK with one program; every program after it fails.
  m.Machine().Flash().Faults().Add({.kind = host::FlashOpKind::Program, .skip = 1, .times = 0});
  EXPECT_TRUE(EfiError(WritePk(m, PkWrite::Delete)));
  m.Machine().Flash().Faults().Clear();
  EXPECT_EQ(m.Get(u"PK", GLOBAL), std::nullopt) << "the PK delete stands";
  EXPECT_EQ(Byte(m, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 0);
  EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), std::nullopt);
  ASSERT_EQ(WritePk(m, PkWrite::Enroll), EFI_SUCCESS);
  EXPECT_EQ(Byte(m, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), 0);
  // "DeploymentModeNv" would read 0 either way. The missing "SetupMode" is the proof: had the mode
  // in memory moved to Setup, this enrollment would have changed it back to User and created
  // "SetupMode" as 0.
  EXPECT_EQ(Byte(m, u"SetupMode", GLOBAL), std::nullopt);
}

// A user present in custom mode: "SystemAccess" = 0 stored BS only, and "SecureBootSetup"
// byte 1 = 1 (or no "SecureBootSetup", where the initial guess has it on).
void MakeUserPresent(AuthMachine& m, bool access, std::optional<UINT8> customByte) {
  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, BS, {0}), EFI_SUCCESS);
  if (customByte) {
    ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS, {0, *customByte, 1, 0, 4, 4, 4}), EFI_SUCCESS);
  }
  // Access is withdrawn last, because the "SecureBootSetup" write above is itself refused unless
  // "SystemAccess" is 0.
  if (!access) {
    ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, BS, {1}), EFI_SUCCESS);
  }
}

// Every row ends with the same correctly signed db write, which succeeds each time, so the rows
// differ only in what happens to the vendor keys flag. It is cleared only when the mode is User or
// Deployed, access is granted, custom mode is on, boot has not ended and the flag is not 0 yet.
TEST(SecureBootModes, VendorKeysMoveToZeroOnlyForAPresentUserOutsideSetupAndAuditMode) {
  struct Case {
    const char* what;
    UINT8 mode;
    bool access;
    std::optional<UINT8> customByte;
    std::optional<UINT8> storedFlag;  // "VendorKeysNv" at boot
    bool endOfBoot;
    bool cleared;  // "VendorKeysNv" and "VendorKeys" written 0
  };
  constexpr std::nullopt_t NONE = std::nullopt;
  const Case cases[] = {
      {"User mode, user present", 0, true, 1, NONE, false, true},
      {"User mode, user present, no SecureBootSetup", 0, true, NONE, NONE, false, true},
      {"Deployed mode, user present", 3, true, 1, NONE, false, true},
      {"Setup mode, user present", 1, true, 1, NONE, false, false},
      {"Audit mode, user present", 2, true, 1, NONE, false, false},
      {"User mode, access not granted", 0, false, 1, NONE, false, false},
      {"User mode, custom mode off", 0, true, 0, NONE, false, false},
      {"User mode, after the end of boot", 0, true, 1, NONE, true, false},
      {"User mode, already changed", 0, true, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    AuthMachine m;
    ASSERT_EQ(m.Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(1), EnrolledPk(), "x")),
              EFI_SUCCESS);
    // The flag and the mode are stored before the reboot so that the driver loads them at boot.
    if (c.storedFlag) {
      ASSERT_EQ(m.Set(u"VendorKeysNv", VENDOR_KEYS_NV_GUID, NV_BS, {*c.storedFlag}), EFI_SUCCESS);
    }
    ASSERT_EQ(m.Set(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, NV_BS_RT, {c.mode}), EFI_SUCCESS);
    ASSERT_TRUE(m.Machine().Reboot().Succeeded());
    // This has to follow the reboot, since "SystemAccess" is volatile and would be lost with it.
    // It also has to precede the end of boot, after which "SecureBootSetup" is write-protected.
    MakeUserPresent(m, c.access, c.customByte);
    if (c.endOfBoot) m.Machine().SignalEndOfBoot();
    const Bytes payload = HashList({Hash(7)});
    EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(10), payload, Cert("pk"))),
              EFI_SUCCESS)
        << c.what;
    // A row that does not clear the flag must keep what was stored at boot. For "already changed"
    // that is 0 as well, so there the absent "VendorKeys" below is what shows that nothing was
    // written.
    EXPECT_EQ(Byte(m, u"VendorKeysNv", VENDOR_KEYS_NV_GUID), c.cleared ? std::optional<UINT8>(0) : c.storedFlag)
        << c.what;
    if (!c.endOfBoot) {
      EXPECT_EQ(Byte(m, u"VendorKeys", GLOBAL), c.cleared ? std::optional<UINT8>(0) : std::nullopt) << c.what;
    }
  }
}

// The key write is made, the "VendorKeysNv" write fails: the failure is the answer, and the
// flag stays 0 in memory, so the next key write does not try again.
TEST(SecureBootModes, AFailedVendorKeysWriteIsTheAnswer) {
  // Does one db write on a fresh machine and returns the machine, the status and the flash writes
  // it took. A non-zero failAfter lets that many programs through and fails the ones after them; 0
  // sets no fault.
  const auto run = [](bool present, std::uint64_t failAfter) {
    auto m = std::make_unique<AuthMachine>();
    EXPECT_EQ(m->Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(1), EnrolledPk(), "x")),
              EFI_SUCCESS);
    MakeUserPresent(*m, present, 1);
    // Counted after the user has been made present, so the set-up writes stay out of the
    // difference.
    const auto before = m->Machine().Flash().Counters().writes;
    if (failAfter != 0) {
      m->Machine().Flash().Faults().Add({.kind = host::FlashOpKind::Program, .skip = failAfter, .times = 0});
    }
    const EFI_STATUS status = m->Set(u"db", DATABASE, NV_BS_RT_AT,
                                     Signed(u"db", DATABASE, NV_BS_RT_AT, At(10), HashList({Hash(7)}), Cert("pk")));
    // Using m beside std::move(m) is fine here: make_tuple binds references first, and the pointer
    // is moved only inside it, after all arguments have been evaluated.
    return std::make_tuple(std::move(m), status, m->Machine().Flash().Counters().writes - before);
  };
  // The programs of the db write alone, measured on a machine without a present user.
  auto [plain, plainStatus, dbPrograms] = run(false, 0);
  ASSERT_EQ(plainStatus, EFI_SUCCESS);
  // A count of 0 would make the second run set no fault at all, and the test would prove nothing.
  ASSERT_GT(dbPrograms, 0u);

  // With a user present the same db write is followed by the flag write. If the db write alone
  // took five programs, the first five pass and the sixth, which belongs to "VendorKeysNv", fails.
  auto [m, status, programs] = run(true, dbPrograms);
  (void)programs;
  EXPECT_TRUE(EfiError(status));
  m->Machine().Flash().Faults().Clear();
  EXPECT_EQ(m->Get(u"db", DATABASE), HashList({Hash(7)})) << "the db write stands";
  EXPECT_EQ(Byte(*m, u"VendorKeysNv", VENDOR_KEYS_NV_GUID), std::nullopt);
  // The faults are cleared by now, so a second attempt at the flag would succeed and show up as a
  // stored 0. The variable staying absent means that no attempt was made.
  EXPECT_EQ(m->Set(u"db", DATABASE, NV_BS_RT_AT | AP,
                   Signed(u"db", DATABASE, NV_BS_RT_AT | AP, At(11), HashList({Hash(8)}), Cert("pk"))),
            EFI_SUCCESS);
  EXPECT_EQ(Byte(*m, u"VendorKeysNv", VENDOR_KEYS_NV_GUID), std::nullopt) << "the flag is 0 already";
}

// A one-byte read of "SecureBootEnable" is answered with the value of "SecureBoot", so it finds
// nothing until that variable exists. Both the size and the GUID have to match for this; otherwise
// the name is looked up like any other.
TEST(SecureBootEnable, ReadsAnswerSecureBootOnlyWithRoomForOneByte) {
  AuthMachine m;
  Bytes out;
  EXPECT_EQ(GetSized(m, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 1, &out), EFI_NOT_FOUND);
  ASSERT_EQ(m.Set(u"SecureBoot", GLOBAL, BS_RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(GetSized(m, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 1, &out), EFI_SUCCESS);
  EXPECT_EQ(out, Bytes{1});
  // Another size is an ordinary lookup, which finds nothing stored under that name.
  EXPECT_EQ(GetSized(m, u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 2, &out), EFI_NOT_FOUND);
  EXPECT_EQ(GetSized(m, u"SecureBootEnable", VENDOR_GUID, 1, &out), EFI_NOT_FOUND);
}

TEST(SecureBootEnable, AWriteSetsBitZeroOfSecureBootSetupAndKeepsTheRest) {
  AuthMachine m;
  EXPECT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS, {1}), EFI_WRITE_PROTECTED)
      << "guarded as SecureBootSetup is";
  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, BS, {0}), EFI_SUCCESS);
  // Access is granted now, but there is no "SecureBootSetup" whose bit could be changed, and the
  // write does not create one.
  EXPECT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS, {1}), EFI_NOT_FOUND);
  // All seven bytes differ, so a byte that was moved or overwritten would show in the comparisons.
  const Bytes setup = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS_RT, setup), EFI_SUCCESS);

  // Only bit 0 of the written byte counts: 0x03 turns byte 0 from 0x00 into 0x01, and bit 1 is
  // dropped.
  ASSERT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS, {0x03}), EFI_SUCCESS);
  Bytes expected = setup;
  expected[0] = 0x01;
  EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), expected);
  // Attributes of 0 would delete an ordinary variable, yet here the byte is still taken as a
  // value. Bit 0 of 0xFE is clear, so byte 0 goes back to 0x00.
  ASSERT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, 0, {0xFE}), EFI_SUCCESS);
  expected[0] = 0x00;
  EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), expected);
  EXPECT_EQ(m.Get(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID), std::nullopt) << "never stored";

  // Kept with its attributes: after the end of boot a runtime read still sees it.
  m.Machine().SignalEndOfBoot();
  EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), expected);
  // "SystemAccess" was granted earlier, but that no longer helps once boot has ended. Only the
  // CMOS override set next opens the write again.
  EXPECT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS_RT, {1}), EFI_WRITE_PROTECTED);
  SetCmosOverride(m, SECURE_BOOT_CMOS_OVERRIDE_BIT);
  EXPECT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS_RT, {1}), EFI_SUCCESS);
  expected[0] = 0x01;
  EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), expected);

  // With two bytes it is an ordinary variable of its own.
  EXPECT_EQ(m.Set(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID, NV_BS_RT, {1, 2}), EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"SecureBootEnable", SECURE_BOOT_ENABLE_GUID), (Bytes{1, 2}));
  EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID), expected);
}

// Access counts only when "SystemAccess" holds 0 with exactly the BS attribute; the rows with
// value 1, NV_BS and BS_RT each break one part of that. The CMOS bit allows the write without any
// "SystemAccess" and after the end of boot too. The row with the inverted mask sets every other
// bit, so it shows that this one bit alone decides.
TEST(SecureBootSetupGuard, TheEndOfBootTheCmosOverrideAndSystemAccessDecide) {
  struct Case {
    const char* what;
    bool endOfBoot;
    UINT8 cmos;
    std::optional<std::pair<UINT32, UINT8>> systemAccess;  // attributes, value
    EFI_STATUS expected;
  };
  const std::pair<UINT32, UINT8> granted = {BS, 0};
  const Case cases[] = {
      {"before the end of boot, access granted", false, 0, granted, EFI_SUCCESS},
      {"SystemAccess 1", false, 0, std::pair<UINT32, UINT8>{BS, 1}, EFI_WRITE_PROTECTED},
      {"SystemAccess stored non-volatile", false, 0, std::pair<UINT32, UINT8>{NV_BS, 0}, EFI_WRITE_PROTECTED},
      {"SystemAccess with runtime access", false, 0, std::pair<UINT32, UINT8>{BS_RT, 0}, EFI_WRITE_PROTECTED},
      {"no SystemAccess", false, 0, std::nullopt, EFI_WRITE_PROTECTED},
      {"no SystemAccess, CMOS override", false, SECURE_BOOT_CMOS_OVERRIDE_BIT, std::nullopt, EFI_SUCCESS},
      {"other CMOS bits only", false, static_cast<UINT8>(~SECURE_BOOT_CMOS_OVERRIDE_BIT), std::nullopt,
       EFI_WRITE_PROTECTED},
      {"after the end of boot, access granted", true, 0, granted, EFI_WRITE_PROTECTED},
      {"after the end of boot, CMOS override", true, 0xFF, std::nullopt, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    AuthMachine m;
    if (c.systemAccess) {
      ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, c.systemAccess->first, {c.systemAccess->second}),
                EFI_SUCCESS);
    }
    if (c.endOfBoot) m.Machine().SignalEndOfBoot();
    SetCmosOverride(m, c.cmos);
    const Bytes setup = {0, 0, 1, 0, 4, 4, 4};
    EXPECT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS_RT, setup), c.expected) << c.what;
    // Each machine starts without "SecureBootSetup", so the variable exists exactly when the write
    // was accepted. A refused write must leave nothing behind.
    EXPECT_EQ(m.Get(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID).has_value(), c.expected == EFI_SUCCESS) << c.what;
  }
}

TEST(SecureBootSetupGuard, TheCmosRegisterIsReadThroughTheIndexAndDataPorts) {
  AuthMachine m;
  host::BoardPorts& ports = m.Machine().BoardPortModel();
  // Drops the port accesses made while booting, so that the list below holds only those of the one
  // write.
  ports.ClearAccesses();
  EXPECT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS_RT, {0}), EFI_WRITE_PROTECTED);
  // The register number has to go to the index port before the data port is read. Comparing whole
  // vectors checks the order and also that each access happens once. The value read is 0, so the
  // override is off and the write is refused.
  const std::vector<host::PortAccess> cmos = {host::PortWrite(CMOS_INDEX_PORT, SECURE_BOOT_CMOS_OVERRIDE_REGISTER),
                                              host::PortRead(CMOS_DATA_PORT, 0)};
  // Accesses to other ports are left out, as they say nothing about how the register is read.
  std::vector<host::PortAccess> seen;
  for (const host::PortAccess& a : ports.Accesses()) {
    if (a.port == CMOS_INDEX_PORT || a.port == CMOS_DATA_PORT) seen.push_back(a);
  }
  EXPECT_EQ(seen, cmos);
}

// For each row the first write creates the variable with 0. A write of 1 and a delete with no
// attributes and no data are then both refused, and the final read has to return the 0 from the
// creation.
TEST(ReadOnlyVariables, EachIsCreatedOnceAndNeverChangedOrDeleted) {
  struct Row {
    std::u16string_view name;
    EFI_GUID guid;
    UINT32 attributes;
  };
  const Row rows[] = {
      {u"SetupMode", GLOBAL, BS_RT},
      {u"SecureBoot", GLOBAL, BS_RT},
      {u"AuditMode", GLOBAL, BS_RT},
      {u"DeployedMode", GLOBAL, BS_RT},
      {u"VendorKeys", GLOBAL, BS_RT},
      {u"SignatureSupport", GLOBAL, BS_RT},
      {u"dbDefault", GLOBAL, BS_RT},
      {u"dbxDefault", GLOBAL, BS_RT},
      {u"dbtDefault", GLOBAL, BS_RT},
      {u"dbrDefault", GLOBAL, BS_RT},
      {u"PKDefault", GLOBAL, BS_RT},
      {u"KEKDefault", GLOBAL, BS_RT},
      {u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, NV_BS_RT},
      {u"VendorKeysNv", VENDOR_KEYS_NV_GUID, NV_BS},
  };
  AuthMachine m;
  for (const Row& r : rows) {
    const std::string what(r.name.begin(), r.name.end());
    EXPECT_EQ(m.Set(r.name, r.guid, r.attributes, {0}), EFI_SUCCESS) << what;
    EXPECT_EQ(m.Set(r.name, r.guid, r.attributes, {1}), EFI_WRITE_PROTECTED) << what;
    EXPECT_EQ(m.Set(r.name, r.guid, 0, {}), EFI_WRITE_PROTECTED) << what;
    EXPECT_EQ(Byte(m, r.name, r.guid), 0) << what;
  }
  // The same names under another GUID are not guarded.
  EXPECT_EQ(m.Set(u"AuditMode", VENDOR_GUID, BS_RT, {0}), EFI_SUCCESS);
  // The second write with a new value is the one that counts, because a guarded name would accept
  // the first as well.
  EXPECT_EQ(m.Set(u"AuditMode", VENDOR_GUID, BS_RT, {1}), EFI_SUCCESS);
  EXPECT_EQ(m.Set(u"DeploymentModeNv", VENDOR_GUID, NV_BS_RT, {1}), EFI_SUCCESS);
  EXPECT_EQ(m.Set(u"DeploymentModeNv", VENDOR_GUID, NV_BS_RT, {2}), EFI_SUCCESS);
}

TEST(ReadOnlyVariables, TheEndOfBootClosesEvenTheFirstCreation) {
  AuthMachine m;
  m.Machine().SignalEndOfBoot();
  // Nothing is stored under this name yet, and before the signal such a first write would be
  // accepted; Prepare relies on that.
  EXPECT_EQ(m.Set(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID, NV_BS_RT, {2}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(m.Get(u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID), std::nullopt);
}

// The cache takes no more than its seven bytes of a longer value: the first seven.
TEST(SecureBootSetupCache, ALongerValueGivesItsFirstSevenBytesAndNothingMore) {
  AuthMachine m;
  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, BS, {0}), EFI_SUCCESS);
  // Nine bytes, two more than the cache holds. 0x17 and 0x18 must not turn up anywhere in the
  // state or the canary.
  const Bytes longer = {0x10, 0x00, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS, longer), EFI_SUCCESS);

  // The canary's elements are single bytes, so it begins right where the state ends, and a copy
  // running past the state changes it.
  struct {
    SecureBootState state;
    UINT8 canary[16];
  } guarded;
  std::memset(guarded.canary, 0xA5, sizeof guarded.canary);
  // Pairs a local state with the running driver's services: the value comes from the real store,
  // but the read lands in this state and not in the driver's own.
  const SecureBootContext context = {&guarded.state, &gVarStore.Services};
  ReadSecureBootSetup(context);
  EXPECT_EQ(Bytes(guarded.state.SetupCache, guarded.state.SetupCache + SECURE_BOOT_SETUP_SIZE),
            Bytes(longer.begin(), longer.begin() + SECURE_BOOT_SETUP_SIZE));
  for (UINT8 byte : guarded.canary) ASSERT_EQ(byte, 0xA5);

  // Shorter values overwrite only their own bytes; a value that cannot be read none.
  ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS, {0x20, 0x21}), EFI_SUCCESS);
  // The two-byte value replaces bytes 0 and 1 with 0x20 and 0x21; bytes 2 to 6 keep 0x12 to 0x16
  // from the read before.
  ReadSecureBootSetup(context);
  EXPECT_EQ(Bytes(guarded.state.SetupCache, guarded.state.SetupCache + SECURE_BOOT_SETUP_SIZE),
            (Bytes{0x20, 0x21, 0x12, 0x13, 0x14, 0x15, 0x16}));
  // This deletes the variable, so the next read finds nothing and has to leave 0x20 in byte 0.
  ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, 0, {}), EFI_SUCCESS);
  ReadSecureBootSetup(context);
  EXPECT_EQ(guarded.state.SetupCache[0], 0x20);
}

// What the driver's own cache decides: custom mode off in a longer value's byte 1 refuses an
// unsigned key write that the initial guess (custom mode on) would have let through.
TEST(SecureBootSetupCache, CustomModeFollowsALongerValue) {
  // The same db write, signed by "stranger" and not by the enrolled PK's certificate, runs once
  // with each custom byte: 0 refuses it and 1 lets it through.
  for (const UINT8 custom : {UINT8{0}, UINT8{1}}) {
    AuthMachine m;
    Prepare(m, std::nullopt, true);
    ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, BS, {0}), EFI_SUCCESS);
    // The value is nine bytes long, and byte 1 carries the custom mode. No reboot follows, so the
    // db write below depends on the driver having taken up the new setting from this write.
    ASSERT_EQ(m.Set(u"SecureBootSetup", SECURE_BOOT_SETUP_GUID, NV_BS, {0, custom, 1, 0, 4, 4, 4, 9, 9}),
              EFI_SUCCESS);
    const EFI_STATUS status = m.Set(u"db", DATABASE, NV_BS_RT_AT,
                                    Signed(u"db", DATABASE, NV_BS_RT_AT, At(10), HashList({Hash(3)}), "stranger"));
    EXPECT_EQ(status, custom == 1 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << "custom byte " << int(custom);
  }
}

}  // namespace
