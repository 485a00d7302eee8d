// Authenticated writes through the SMM variable protocol of a booted driver, with the
// stand-in signature service of auth_rig.h: the gate, the descriptor fields, the time-stamp
// rule, the key that governs each class of variable, Setup and custom mode, appends that add
// nothing, the count-based kind and a service that comes late.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/smm_variable_protocol.h"
#include "setupmap/setup_map_entry.h"
#include "tests/support/signature_list_builder.h"
#include "tests/support/store_reading.h"
#include "tests/unit/auth/auth_rig.h"
#include "varstore/startup/var_store_entry.h"

namespace authtest {
namespace {

const EFI_GUID& GLOBAL = EFI_GLOBAL_VARIABLE_GUID;
const EFI_GUID& DATABASE = EFI_IMAGE_SECURITY_DATABASE_GUID;

// Counts the stamp as UTC seconds since 1970, the unit in which the tests expect AuthCount. struct
// tm counts years from 1900 and months from 0, hence the two subtractions. A default Stamp with
// Second = 10 gives 1735689610. Nanosecond, TimeZone, Daylight and the pads do not enter, so two
// stamps that differ just in those give the same count.
std::uint64_t Seconds(const Stamp& s) {
  std::tm t{};
  t.tm_year = s.Year - 1900;
  t.tm_mon = s.Month - 1;
  t.tm_mday = s.Day;
  t.tm_hour = s.Hour;
  t.tm_min = s.Minute;
  t.tm_sec = s.Second;
  return static_cast<std::uint64_t>(timegm(&t));
}

// Fills 32 bytes with the seed instead of hashing anything; different seeds give different
// signature entries, and the same seed gives a duplicate.
Bytes Hash(std::uint8_t seed) { return Bytes(32, seed); }

// A private variable signed by alice at 00:00:10.
void CreatePrivate(AuthMachine& m) {
  // A failed ASSERT here leaves this helper but not the test that called it, so the test runs on
  // and its later checks fail as well. The attributes passed to Signed must equal those passed to
  // Set, because the digest covers them.
  ASSERT_EQ(m.Set(u"Private", VENDOR_GUID, NV_BS_RT_AT,
                  Signed(u"Private", VENDOR_GUID, NV_BS_RT_AT, At(10), {1, 2}, "alice")),
            EFI_SUCCESS);
}

// KEK {kek1, kek2} and dbr {rec} enrolled in Setup mode, then PK {pk}, which ends it.
void EnrollKeys(AuthMachine& m) {
  // "x" is the signer of all three enrolment writes and is in none of the lists, so they pass just
  // because no PK is stored yet. Their stamps are At(1), which leaves At(30) and the like free for
  // newer writes in the tests.
  ASSERT_EQ(m.Set(u"KEK", GLOBAL, NV_BS_RT_AT,
                  Signed(u"KEK", GLOBAL, NV_BS_RT_AT, At(1), CertificateList({"kek1", "kek2"}), "x")),
            EFI_SUCCESS);
  ASSERT_EQ(m.Set(u"dbr", DATABASE, NV_BS_RT_AT,
                  Signed(u"dbr", DATABASE, NV_BS_RT_AT, At(1), CertificateList({"rec"}), "x")),
            EFI_SUCCESS);
  // PK has to come last: once it is stored, the KEK and dbr writes above would be checked against
  // real keys and "x" would be refused.
  ASSERT_EQ(
      m.Set(u"PK", GLOBAL, NV_BS_RT_AT, Signed(u"PK", GLOBAL, NV_BS_RT_AT, At(1), CertificateList({"pk"}), "x")),
      EFI_SUCCESS);
  // Drops whatever enrolment logged, so that a test reads in Calls just what its own writes asked.
  m.Fake().Calls.clear();
}

TEST(AuthenticatedWrite, TheGateLetsPlainWritesByAndRefusesAuthenticatedOnesWithoutTheirAttribute) {
  AuthMachine m;
  ASSERT_EQ(m.Set(u"Plain", VENDOR_GUID, NV_BS_RT, {9, 8, 7}), EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"Plain", VENDOR_GUID), (Bytes{9, 8, 7})) << "written as given, no descriptor taken off";
  // Calls includes the digest-algorithm query, so an empty list means the service was not
  // consulted in any way.
  EXPECT_TRUE(m.Fake().Calls.empty());
  CreatePrivate(m);

  struct Case {
    const char* what;
    const char16_t* name;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS expected;
  };
  // The rows run in order on one machine and share "Private", so a row that changed it would spoil
  // those after it. 600 bytes leaves room for a whole count-based descriptor, which takes 560, so
  // those two rows do not depend on short data. 0x10000 is one byte above the largest size taken.
  const Case cases[] = {
      {"a new count-based variable", u"Fresh", NV_BS_RT | AW, Bytes(600, 1), EFI_UNSUPPORTED},
      {"a count-based write to a time-based one", u"Private", NV_BS_RT | AW | AT, Bytes(600, 1), EFI_UNSUPPORTED},
      {"without its authentication attribute", u"Private", NV_BS_RT, {3}, EFI_SECURITY_VIOLATION},
      {"appended to without it", u"Private", NV_BS_RT | AP, {3}, EFI_SECURITY_VIOLATION},
      {"an empty delete", u"Private", 0, {}, EFI_SECURITY_VIOLATION},
      {"an empty authenticated write", u"Private", NV_BS_RT_AT, {}, EFI_SECURITY_VIOLATION},
      {"more than 0xFFFF bytes", u"Private", NV_BS_RT_AT, Bytes(0x10000, 0), EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    // Comparing the flash counter shows that a refused write leaves no trace in flash, which
    // reading the variable back could not show.
    const std::uint64_t before = m.FlashChanges();
    EXPECT_EQ(m.Set(c.name, VENDOR_GUID, c.attributes, c.data), c.expected) << c.what;
    EXPECT_EQ(m.FlashChanges(), before) << c.what;
  }
  EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), (Bytes{1, 2}));
  EXPECT_EQ(m.Get(u"Fresh", VENDOR_GUID), std::nullopt);

  // A signed descriptor with a newer stamp and no payload deletes it.
  ASSERT_EQ(
      m.Set(u"Private", VENDOR_GUID, NV_BS_RT_AT, Signed(u"Private", VENDOR_GUID, NV_BS_RT_AT, At(11), {}, "alice")),
      EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), std::nullopt);
}

TEST(AuthenticatedWrite, DescriptorFieldsAreCheckedBeforeTheServiceIsAsked) {
  // Layout the edits below rely on: time stamp at 0 to 15, dwLength at 16, wRevision at 20,
  // wCertificateType at 22, CertType GUID at 24 to 39, SignedData from 40, then the payload {5,
  // 5}.
  const Bytes good = Signed(u"Fresh", VENDOR_GUID, NV_BS_RT_AT, At(1), {5, 5}, "alice");
  // dwLength counts from its own offset, 16, and includes the 24 bytes of certificate header and
  // GUID, but not the time stamp.
  const auto withLength = [&](std::uint32_t length) {
    Bytes d = good;
    StoreLe32(d.data() + 16, length);
    return d;
  };
  const auto withByte = [&](std::size_t at, std::uint8_t value) {
    Bytes d = good;
    d[at] = value;
    return d;
  };
  struct Case {
    const char* what;
    Bytes data;
  };
  // The length rows sit one step past a limit: 39 bytes against the fixed 40, a dwLength of size -
  // 16 + 1 that ends one byte beyond the data, and 23 against the 24-byte header. The last two
  // rows change the low byte of a little-endian field, so that 0x0EF1 becomes 0x0EF0, for example.
  const Case cases[] = {
      {"shorter than 40 bytes", Bytes(good.begin(), good.begin() + 39)},
      {"dwLength beyond the data", withLength(static_cast<std::uint32_t>(good.size() - 16 + 1))},
      {"dwLength below its header", withLength(23)},
      {"wCertificateType not 0x0EF1", withByte(22, 0xF0)},
      {"CertType not PKCS#7", withByte(24, 0x9E)},
  };
  // A new machine for each row keeps one row's outcome from affecting the next.
  for (const Case& c : cases) {
    AuthMachine m;
    EXPECT_EQ(m.Set(u"Fresh", VENDOR_GUID, NV_BS_RT_AT, c.data), EFI_SECURITY_VIOLATION) << c.what;
    EXPECT_TRUE(m.Fake().Calls.empty()) << c.what;
    EXPECT_EQ(m.Get(u"Fresh", VENDOR_GUID), std::nullopt) << c.what;
  }
  // The unchanged descriptor is accepted, which ties each refusal above to the one field that was
  // altered. What is read back is the payload without its descriptor.
  AuthMachine m;
  EXPECT_EQ(m.Set(u"Fresh", VENDOR_GUID, NV_BS_RT_AT, good), EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"Fresh", VENDOR_GUID), (Bytes{5, 5}));
}

TEST(AuthenticatedWrite, TimeStampsMoveForwardAndAppendsNeverMoveThemBack) {
  const std::uint64_t stored = Seconds(At(10));
  // Takes the stamp by value and returns the changed copy, so that a row can state its one odd
  // field inline.
  const auto with = [](Stamp s, auto change) {
    change(s);
    return s;
  };
  // A default Stamp is 1 January 2025, so year, month and day must be cleared to get sixteen zero
  // bytes.
  Stamp zero{};
  zero.Year = 0;
  zero.Month = 0;
  zero.Day = 0;
  struct Case {
    const char* what;
    Stamp stamp;
    bool append;
    EFI_STATUS expected;
    std::uint64_t count;  // AuthCount afterwards
  };
  // Every row starts from a stored time of At(10). A plain write needs a strictly later time and
  // zero in Nanosecond, TimeZone, Daylight and both pads. An append is taken in each row here, and
  // the count ends at the later of the stored and the given time: At(5) leaves At(10), At(11)
  // moves it on even with Nanosecond 1. Month 13 yields no usable time, so that append adds its
  // data and leaves the count alone.
  const Case cases[] = {
      {"equal", At(10), false, EFI_SECURITY_VIOLATION, stored},
      {"one second later", At(11), false, EFI_SUCCESS, Seconds(At(11))},
      {"Nanosecond 1", with(At(11), [](Stamp& s) { s.Nanosecond = 1; }), false, EFI_SECURITY_VIOLATION, stored},
      {"Nanosecond 1, appended", with(At(11), [](Stamp& s) { s.Nanosecond = 1; }), true, EFI_SUCCESS,
       Seconds(At(11))},
      {"TimeZone set", with(At(11), [](Stamp& s) { s.TimeZone = 60; }), false, EFI_SECURITY_VIOLATION, stored},
      {"Pad1 set", with(At(11), [](Stamp& s) { s.Pad1 = 1; }), false, EFI_SECURITY_VIOLATION, stored},
      {"Daylight set", with(At(11), [](Stamp& s) { s.Daylight = 1; }), false, EFI_SECURITY_VIOLATION, stored},
      {"Pad2 set", with(At(11), [](Stamp& s) { s.Pad2 = 1; }), false, EFI_SECURITY_VIOLATION, stored},
      {"an older append", At(5), true, EFI_SUCCESS, stored},
      {"month 13", with(At(11), [](Stamp& s) { s.Month = 13; }), false, EFI_SECURITY_VIOLATION, stored},
      {"month 13, appended", with(At(11), [](Stamp& s) { s.Month = 13; }), true, EFI_SUCCESS, stored},
      {"all zero", zero, false, EFI_SECURITY_VIOLATION, stored},
  };
  for (const Case& c : cases) {
    AuthMachine m;
    CreatePrivate(m);
    m.Fake().Calls.clear();
    // The append bit goes into both the signed digest and the request; signing without it would
    // make the digests differ.
    const UINT32 attributes = NV_BS_RT_AT | (c.append ? AP : 0);
    EXPECT_EQ(m.Set(u"Private", VENDOR_GUID, attributes,
                    Signed(u"Private", VENDOR_GUID, attributes, c.stamp, {3}, "alice")),
              c.expected)
        << c.what;
    if (EfiError(c.expected)) {
      EXPECT_EQ(m.Fake().Verifications(), 0u)
          << c.what << ": a stale stamp is refused before the signature is checked";
      EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), (Bytes{1, 2})) << c.what;
    } else {
      // An append joins {3} to the stored {1, 2}, while a plain write replaces the value.
      EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), c.append ? (Bytes{1, 2, 3}) : (Bytes{3})) << c.what;
    }
    // StoredAuth is dereferenced unchecked, which holds because "Private" still exists after every
    // row, whether the write was refused or taken.
    EXPECT_EQ(m.StoredAuth(u"Private", VENDOR_GUID)->AuthCount, c.count) << c.what;
  }
  // A new variable takes an all-zero stamp, as time 0.
  AuthMachine m;
  // The same all-zero stamp was refused above, where there was a stored time to beat; here nothing
  // is stored yet.
  EXPECT_EQ(m.Set(u"New", VENDOR_GUID, NV_BS_RT_AT, Signed(u"New", VENDOR_GUID, NV_BS_RT_AT, zero, {1}, "alice")),
            EFI_SUCCESS);
  EXPECT_EQ(m.StoredAuth(u"New", VENDOR_GUID)->AuthCount, 0u);
}

// What a write stores is what the verification handed over: the record carries the time
// stamp as AuthCount and the signer's identity as AuthKeyHash, and only its signer may
// write it again.
TEST(AuthenticatedWrite, APrivateVariableKeepsItsFirstSigner) {
  AuthMachine m;
  CreatePrivate(m);
  const std::optional<NvarAuthInfo> info = m.StoredAuth(u"Private", VENDOR_GUID);
  ASSERT_TRUE(info);
  // 0x30 masks the count-based bit 0x10 and the time-based bit 0x20 together, so this also checks
  // that the count-based one is clear.
  EXPECT_EQ(info->Attributes & 0x30, AT);
  EXPECT_EQ(info->AuthCount, Seconds(At(10)));
  EXPECT_EQ(Bytes(info->AuthKeyHash, info->AuthKeyHash + 32), FakeIdentity("alice"));

  // Bob's stamp is newer than the stored one, so the signer is the ground for refusal. No PK is
  // enrolled either: Setup mode waives the check for key variables but not for private ones.
  EXPECT_EQ(
      m.Set(u"Private", VENDOR_GUID, NV_BS_RT_AT, Signed(u"Private", VENDOR_GUID, NV_BS_RT_AT, At(11), {7}, "bob")),
      EFI_SECURITY_VIOLATION);
  // Alice succeeds with the very stamp Bob used, which shows that his refused write did not
  // advance the stored time.
  EXPECT_EQ(
      m.Set(u"Private", VENDOR_GUID, NV_BS_RT_AT, Signed(u"Private", VENDOR_GUID, NV_BS_RT_AT, At(11), {7}, "alice")),
      EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), (Bytes{7}));
  EXPECT_EQ(m.StoredAuth(u"Private", VENDOR_GUID)->AuthCount, Seconds(At(11)));
  // A private variable has no certificate to trust, so its signer is recognised by asking for the
  // identity and comparing it with the stored AuthKeyHash.
  EXPECT_EQ(m.Fake().Calls.back().Operation, PKCS7_OPERATION_SIGNER_IDENTITY);
}

TEST(AuthenticatedWrite, EachClassIsVerifiedAgainstTheKeyThatGovernsIt) {
  struct Case {
    const char* what;
    const char16_t* name;
    EFI_GUID guid;
    const char* signer;
    EFI_STATUS expected;
    std::vector<std::string> trusted;  // the trusted certificates asked, in order ("" for none)
  };
  // The trusted column pins both the order and the stopping point. Databases try the KEK entries,
  // then PK; OsRecovery variables put dbr in front of those; KEK and PK ask PK alone. The search
  // ends at the first match: kek2 signing db gives kek1, kek2 and never reaches pk. A name counts
  // as OsRecovery#### with four upper-case hex digits, so "OsRecovery1" and "OsRecovery00ab" are
  // private, and OsRecoveryOrder counts just under the global GUID.
  const Case cases[] = {
      {"db by the second KEK", u"db", DATABASE, "kek2", EFI_SUCCESS, {"kek1", "kek2"}},
      {"db by PK", u"db", DATABASE, "pk", EFI_SUCCESS, {"kek1", "kek2", "pk"}},
      {"db by a stranger", u"db", DATABASE, "stranger", EFI_SECURITY_VIOLATION, {"kek1", "kek2", "pk"}},
      {"any database name by KEK", u"dbt", DATABASE, "kek1", EFI_SUCCESS, {"kek1"}},
      {"KEK by PK", u"KEK", GLOBAL, "pk", EFI_SUCCESS, {"pk"}},
      {"KEK by a KEK", u"KEK", GLOBAL, "kek1", EFI_SECURITY_VIOLATION, {"pk"}},
      {"PK by PK", u"PK", GLOBAL, "pk", EFI_SUCCESS, {"pk"}},
      {"OsRecovery0001 by dbr", u"OsRecovery0001", VENDOR_GUID, "rec", EFI_SUCCESS, {"rec"}},
      {"OsRecovery0001 by KEK", u"OsRecovery0001", VENDOR_GUID, "kek2", EFI_SUCCESS, {"rec", "kek1", "kek2"}},
      {"OsRecoveryFFFF by PK", u"OsRecoveryFFFF", VENDOR_GUID, "pk", EFI_SUCCESS, {"rec", "kek1", "kek2", "pk"}},
      {"OsRecoveryOrder by dbr", u"OsRecoveryOrder", GLOBAL, "rec", EFI_SUCCESS, {"rec"}},
      {"OsRecovery1 is private", u"OsRecovery1", VENDOR_GUID, "stranger", EFI_SUCCESS, {""}},
      {"OsRecovery00ab is private", u"OsRecovery00ab", VENDOR_GUID, "stranger", EFI_SUCCESS, {""}},
      {"OsRecoveryOrder of a vendor is private", u"OsRecoveryOrder", VENDOR_GUID, "stranger", EFI_SUCCESS, {""}},
  };
  for (const Case& c : cases) {
    AuthMachine m;
    EnrollKeys(m);
    const Bytes payload = HashList({Hash(0x77)});
    // At(30) is later than the At(1) of enrolment, so rows that rewrite KEK or PK are decided by
    // the signer and not by the time rule.
    EXPECT_EQ(
        m.Set(c.name, c.guid, NV_BS_RT_AT, Signed(c.name, c.guid, NV_BS_RT_AT, At(30), payload, Cert(c.signer))),
        c.expected)
        << c.what;
    std::vector<std::string> asked;
    // The digest-algorithm query trusts no certificate and would show up as an extra "", so it is
    // left out before the order is compared.
    for (const FakeCall& call : m.Fake().Calls) {
      if (call.Operation != PKCS7_OPERATION_DIGEST_ALGORITHM) asked.push_back(CertName(call.Trusted));
    }
    EXPECT_EQ(asked, c.trusted) << c.what;
    // Works for refused rows of both kinds: db stays absent, and KEK keeps its enrolled list, so
    // neither equals the payload.
    EXPECT_EQ(m.Get(c.name, c.guid) == payload, c.expected == EFI_SUCCESS) << c.what;
  }
}

// Stored key lists are walked as stored: a list that claims fewer bytes than its own header
// ends the walk (the lists behind it are not reached) instead of looping on it.
TEST(AuthenticatedWrite, AStoredKeyListThatCannotBeWalkedEndsTheWalk) {
  fixture::StoreImage area = fixture::AreaImage(AuthMachine::AREA);
  // Puts a record straight into the flash image before boot, so its list reaches the driver
  // without passing through a Set that would judge it. 1 is the stored time count.
  const auto stored = [&](const char16_t* name, const Bytes& value) {
    area.Add({.Name = name,
              .Guid = EFI_GLOBAL_VARIABLE_GUID,
              .Data = value,
              .Flags = 0x81 | NVAR_REC_AUTH,
              .Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, 1, {})});
  };
  stored(u"PK", CertificateList({"pk"}));
  // The first list gives its size as 0, so stepping on by that size would stay at the same place.
  // The good list with kek1 lies behind it.
  stored(u"KEK",
         fixture::Concat({fixture::SignatureListHeader(EFI_CERT_X509_GUID, 0, 0, 0), CertificateList({"kek1"})}));
  const Bytes payload = HashList({Hash(4)});
  AuthMachine m({.area = area});
  // kek1 is present in the stored bytes but unreachable, so its signature is refused although PK
  // is still tried.
  EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(30), payload, Cert("kek1"))),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(m.Fake().Verifications(), 1u) << "only PK was asked";
  // PK can still write db, and with the same stamp, since the refused attempt stored nothing.
  EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(30), payload, Cert("pk"))),
            EFI_SUCCESS);
}

// A PK that is a bare RSA-2048 key is matched with the signer's key.
TEST(AuthenticatedWrite, AnRsaPlatformKeyIsMatchedWithTheSignersKey) {
  const std::string key(256, 'K');
  fixture::StoreImage area = fixture::AreaImage(AuthMachine::AREA);
  area.Add({.Name = u"PK",
            .Guid = EFI_GLOBAL_VARIABLE_GUID,
            .Data = fixture::SignatureList(EFI_CERT_RSA2048_GUID, std::vector<Bytes>{Bytes(key.begin(), key.end())}),
            .Flags = 0x81 | NVAR_REC_AUTH,
            .Extended = fixture::AuthHeadExt(NVAR_EXT_TIME_BASED_AUTH, 1, {})});
  AuthMachine m({.area = area});
  const Bytes kek = CertificateList({"kek1"});
  // The wrong signer has a name of the same length, so what tells it apart is the key's content.
  EXPECT_EQ(
      m.Set(u"KEK", GLOBAL, NV_BS_RT_AT, Signed(u"KEK", GLOBAL, NV_BS_RT_AT, At(30), kek, std::string(256, 'X'))),
      EFI_SECURITY_VIOLATION);
  EXPECT_EQ(m.Set(u"KEK", GLOBAL, NV_BS_RT_AT, Signed(u"KEK", GLOBAL, NV_BS_RT_AT, At(30), kek, key)), EFI_SUCCESS);
  EXPECT_EQ(m.Fake().Calls.back().Operation, PKCS7_OPERATION_SIGNER_RSA_KEY);
  EXPECT_EQ(m.Get(u"KEK", GLOBAL), kek);
}

// Runs without a PK from start to finish. The signature check is skipped for key variables, while
// the time rule, the attribute rule and the check of the list format stay in force.
TEST(AuthenticatedWrite, SetupModeTakesKeyWritesUnsignedButNotStaleOrVolatile) {
  AuthMachine m;
  const Bytes kek = CertificateList({"kek1"});
  EXPECT_EQ(m.Set(u"KEK", GLOBAL, NV_BS_RT_AT, Signed(u"KEK", GLOBAL, NV_BS_RT_AT, At(5), kek, "nobody")),
            EFI_SUCCESS);
  EXPECT_EQ(
      m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(5), HashList({Hash(1)}), "nobody")),
      EFI_SUCCESS);
  EXPECT_EQ(m.Fake().Verifications(), 0u);
  // Repeats the first write exactly; its stamp equals the stored one, and equal is not newer.
  EXPECT_EQ(m.Set(u"KEK", GLOBAL, NV_BS_RT_AT, Signed(u"KEK", GLOBAL, NV_BS_RT_AT, At(5), kek, "nobody")),
            EFI_SECURITY_VIOLATION);
  // 0x06 is boot services and runtime access without the non-volatile bit 0x01. PK is signed by
  // itself with a fresh stamp, so the missing bit is what is left to refuse.
  constexpr UINT32 BS_RT_AT = 0x06 | AT;
  EXPECT_EQ(m.Set(u"PK", GLOBAL, BS_RT_AT, Signed(u"PK", GLOBAL, BS_RT_AT, At(6), CertificateList({"pk"}), "pk")),
            EFI_INVALID_PARAMETER);
  // Signature lists are still judged.
  EXPECT_EQ(
      m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(6), Bytes(40, 0xEE), "nobody")),
      EFI_SECURITY_VIOLATION);
}

// In custom mode with a user present ("SystemAccess" = 0, boot services only) key writes are
// taken unsigned, and the user may delete an authenticated variable whatever its stamp; the
// end of boot closes both.
TEST(AuthenticatedWrite, CustomModeWithAUserPresentTakesKeyWritesUnsigned) {
  AuthMachine m;
  EnrollKeys(m);
  const Bytes payload = HashList({Hash(2)});
  // The stored byte 0 turns custom mode on and 1 turns it off; 0x02 is the boot-services attribute
  // alone.
  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, 0x02, {0}), EFI_SUCCESS);
  EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(30), payload, "stranger")),
            EFI_SUCCESS);
  EXPECT_EQ(m.Fake().Verifications(), 0u);
  // At(0) is older than the At(1) dbr was enrolled with, and the empty payload makes this a
  // delete.
  EXPECT_EQ(m.Set(u"dbr", DATABASE, NV_BS_RT_AT, Signed(u"dbr", DATABASE, NV_BS_RT_AT, At(0), {}, "stranger")),
            EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"dbr", DATABASE), std::nullopt) << "a user deletes without a newer stamp";

  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, 0x02, {1}), EFI_SUCCESS);
  EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(31), payload, "stranger")),
            EFI_SECURITY_VIOLATION);
  // Custom mode is switched on again before the end of boot; otherwise the refusal below could
  // come from the 1 written above. The last stamps, At(31) and At(32), are later than the accepted
  // At(30), so age does not explain the refusals.
  ASSERT_EQ(m.Set(u"SystemAccess", SYSTEM_ACCESS_GUID, 0x02, {0}), EFI_SUCCESS);
  m.Machine().SignalEndOfBoot();
  EXPECT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(32), payload, "stranger")),
            EFI_SECURITY_VIOLATION);
}

// Uses a machine without a PK, so "x" may write db, and what is tested is how an append drops
// signatures already held.
TEST(AuthenticatedWrite, AnAppendOfHeldSignaturesWritesNothingUnlessItsStampIsNewer) {
  AuthMachine m;
  const Bytes held = HashList({Hash(1)});
  ASSERT_EQ(m.Set(u"db", DATABASE, NV_BS_RT_AT, Signed(u"db", DATABASE, NV_BS_RT_AT, At(10), held, "x")),
            EFI_SUCCESS);
  constexpr UINT32 APPEND = NV_BS_RT_AT | AP;
  // Another owner, the same signature.
  const Bytes again = fixture::SignatureList(EFI_CERT_SHA256_GUID, std::vector<Bytes>{Hash(1)}, fixture::OWNER_B);

  const std::uint64_t before = m.FlashChanges();
  // Nothing new and an older stamp: the call reports success without touching flash.
  EXPECT_EQ(m.Set(u"db", DATABASE, APPEND, Signed(u"db", DATABASE, APPEND, At(5), again, "x")), EFI_SUCCESS);
  EXPECT_EQ(m.FlashChanges(), before);

  // Still nothing new, but At(20) is later than At(10), so the record is written for its time
  // alone. The value stays equal to held, which means the first owner is kept and the second is
  // not added.
  EXPECT_EQ(m.Set(u"db", DATABASE, APPEND, Signed(u"db", DATABASE, APPEND, At(20), again, "x")), EFI_SUCCESS);
  EXPECT_GT(m.FlashChanges(), before);
  EXPECT_EQ(m.Get(u"db", DATABASE), held);
  EXPECT_EQ(m.StoredAuth(u"db", DATABASE)->AuthCount, Seconds(At(20)));

  // Duplicates are removed within a list, and lists are not merged: {1, 2} shrinks to {2}, {3}
  // stays whole, and both follow the held list as lists of their own.
  const Bytes more = fixture::Concat({HashList({Hash(1), Hash(2)}), HashList({Hash(3)})});
  EXPECT_EQ(m.Set(u"db", DATABASE, APPEND, Signed(u"db", DATABASE, APPEND, At(21), more, "x")), EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"db", DATABASE), fixture::Concat({held, HashList({Hash(2)}), HashList({Hash(3)})}));
}

// The service reports SHA-1 here, so the driver stops after the algorithm query. That query is the
// single call counted at the end.
TEST(AuthenticatedWrite, ASignedDataNotOverSha256IsRefused) {
  AuthMachine m;
  m.Fake().DigestCode = PKCS7_DIGEST_SHA1;
  // The first write of a private variable is verified too.
  EXPECT_EQ(
      m.Set(u"Private", VENDOR_GUID, NV_BS_RT_AT, Signed(u"Private", VENDOR_GUID, NV_BS_RT_AT, At(10), {1}, "alice")),
      EFI_SECURITY_VIOLATION);
  EXPECT_EQ(m.Get(u"Private", VENDOR_GUID), std::nullopt);
  EXPECT_EQ(m.Fake().Calls.size(), 1u) << "nothing is verified over a digest of another algorithm";
}

// A variable stored count-based stays readable and can still be changed through the count
// rule, by a request with no attributes (which deletes it); new count-based writes never.
TEST(AuthenticatedWrite, AStoredCountBasedVariableFollowsTheCountRule) {
  const Bytes key(256, 0x4B);
  const Bytes otherKey(256, 0x4C);
  fixture::StoreImage area = fixture::AreaImage(AuthMachine::AREA);
  // A count-based record holds the SHA-256 of the public key, not the key, so the key carried in a
  // request is hashed and compared with this.
  std::array<std::uint8_t, 32> keyHash{};
  const Bytes k = Sha256(key);
  std::copy(k.begin(), k.end(), keyHash.begin());
  for (const auto& [name, guid] : {std::pair<std::u16string, EFI_GUID>{u"Legacy", VENDOR_GUID}, {u"db", DATABASE}}) {
    area.Add({.Name = name,
              .Guid = guid,
              .Data = {'o', 'l', 'd'},
              .Flags = 0x81 | NVAR_REC_AUTH,
              .Extended = fixture::AuthHeadExt(NVAR_EXT_AUTH_WRITE, 5, keyHash)});
  }
  // The records below store count 5, so 6 is the smallest count that passes.
  const Bytes good = CountSigned(6, key, {'n', 'e', 'w'});
  Bytes forged = good;
  // Offset 304 is the first byte of the signature: 8 for the count, 24 for the certificate header
  // and GUID, 16 for the hash type and 256 for the public key. With the 256-byte signature the
  // descriptor is 560 bytes, so the 559-byte row below is one short.
  forged[304] ^= 1;
  struct Case {
    const char* what;
    const char16_t* name;
    EFI_GUID guid;
    UINT32 attributes;
    Bytes data;
    EFI_STATUS expected;
  };
  // Attributes 0 selects the count rule; the first two rows show that naming either kind of
  // authentication does not. Most refused rows break one condition: count 5 is not above 5,
  // otherKey signs correctly but has another hash, and db is a key variable although its count and
  // key are right.
  const Case cases[] = {
      {"a count-based request", u"Legacy", VENDOR_GUID, NV_BS_RT | AW, good, EFI_UNSUPPORTED},
      {"a time-based request", u"Legacy", VENDOR_GUID, NV_BS_RT_AT, good, EFI_SECURITY_VIOLATION},
      {"the stored count", u"Legacy", VENDOR_GUID, 0, CountSigned(5, key, {}), EFI_SECURITY_VIOLATION},
      {"another key", u"Legacy", VENDOR_GUID, 0, CountSigned(6, otherKey, {}), EFI_SECURITY_VIOLATION},
      {"a forged signature", u"Legacy", VENDOR_GUID, 0, forged, EFI_SECURITY_VIOLATION},
      {"shorter than its descriptor", u"Legacy", VENDOR_GUID, 0, Bytes(good.begin(), good.begin() + 559),
       EFI_SECURITY_VIOLATION},
      {"a key variable", u"db", DATABASE, 0, good, EFI_INVALID_PARAMETER},
      {"a newer count with its key", u"Legacy", VENDOR_GUID, 0, good, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    // Every row boots from the same image, so the stored count is 5 again each time.
    AuthMachine m({.area = area});
    EXPECT_EQ(m.Get(c.name, c.guid), (Bytes{'o', 'l', 'd'})) << c.what;
    EXPECT_EQ(m.Set(c.name, c.guid, c.attributes, c.data), c.expected) << c.what;
    // Success must leave nothing to read, even though the good request carries "new" as payload; a
    // refused request must leave the old value.
    EXPECT_EQ(m.Get(c.name, c.guid).has_value(), EfiError(c.expected)) << c.what << ": attributes 0 delete";
  }
}

TEST(AuthenticatedWrite, AServiceInstalledAfterTheEntryIsBoundWhenItArrives) {
  AuthMachine m({.serviceAtBoot = false});
  // One descriptor serves both attempts. The refusal before the service arrives stores no time, so
  // the same stamp is still acceptable afterwards.
  const Bytes write = Signed(u"Late", VENDOR_GUID, NV_BS_RT_AT, At(1), {4}, "alice");
  EXPECT_EQ(m.Set(u"Late", VENDOR_GUID, NV_BS_RT_AT, write), EFI_UNSUPPORTED);
  EXPECT_EQ(m.Set(u"Plain", VENDOR_GUID, NV_BS_RT, {1}), EFI_SUCCESS) << "plain writes go on without it";
  m.InstallLate();
  EXPECT_EQ(m.Set(u"Late", VENDOR_GUID, NV_BS_RT_AT, write), EFI_SUCCESS);
  EXPECT_EQ(m.Get(u"Late", VENDOR_GUID), (Bytes{4}));
}

// The host's own service, installed after the entry: bound when it arrives, and a published
// update then lands (in Setup mode, where it is taken without a signature check).
TEST(AuthenticatedWrite, TheHostServiceInstalledLateIsBound) {
  host::PlatformConfig config;
  config.area_size = AuthMachine::AREA;
  // Starts the platform without its service, so the first append below has nothing to verify with.
  config.signature_service = false;
  host::Platform machine(config);
  ASSERT_TRUE(machine.Boot({VarStoreSmmEntry, SetupMapSmmEntry}).Succeeded());
  const auto* variables =
      static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
  const Bytes update = fixture::ReadFile(fixture::SecureBootData() / "updates" / "DBUpdate2024.bin");
  const std::vector<CHAR16> db = fixture::Name(u"db");
  const auto append = [&] {
    // The driver receives a buffer of its own, so whatever happens to it cannot alter update,
    // which is sent again and compared at the end.
    Bytes copy = update;
    return variables->SmmSetVariable(db.data(), &DATABASE, NV_BS_RT_AT | AP, copy.size(), copy.data());
  };
  EXPECT_EQ(append(), EFI_UNSUPPORTED);
  machine.InstallSignatureService();
  // The second installation is deliberate: the append that follows must work even when the service
  // is announced twice.
  machine.InstallSignatureService();
  EXPECT_EQ(append(), EFI_SUCCESS);
  Bytes value(0x1000);
  // Goes in as the buffer's capacity and comes back as the value's length, so value is cut to it
  // before the comparison.
  UINTN size = value.size();
  ASSERT_EQ(variables->SmmGetVariable(db.data(), &DATABASE, nullptr, &size, value.data()), EFI_SUCCESS);
  value.resize(size);
  EXPECT_EQ(value, fixture::UpdatePayload(update));
}

}  // namespace
}  // namespace authtest
