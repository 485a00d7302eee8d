#include "tests/unit/auth/auth_rig.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "platform/smm_variable_protocol.h"
#include "setupmap/setup_map_entry.h"
#include "tests/support/signature_list_builder.h"
#include "tests/support/store_reading.h"
#include "varstore/startup/var_store_entry.h"
#include "varstore/store/variable_lookup.h"

namespace authtest {
namespace {

constexpr char FAKE_TAG[] = {'F', 'A', 'K', 'E'};
constexpr std::size_t DIGEST = 32;

// One stand-in at a time, as one machine at a time.
FakeVerifier* gFake = nullptr;

struct Parsed {
  Bytes signer;
  Bytes digest;
};

// The layout is the tag, a two-byte little-endian signer length, the signer and a 32-byte digest.
// The size must match exactly: signer "pk" makes 4 + 2 + 2 + 32 = 40 bytes, and a byte more or
// less is rejected.
std::optional<Parsed> Parse(const UINT8* data, UINTN size) {
  if (data == nullptr || size < sizeof FAKE_TAG + 2 || std::memcmp(data, FAKE_TAG, sizeof FAKE_TAG) != 0) return {};
  const std::size_t nameSize = LoadLe16(data + sizeof FAKE_TAG);
  if (size != sizeof FAKE_TAG + 2 + nameSize + DIGEST) return {};
  const UINT8* name = data + sizeof FAKE_TAG + 2;
  return Parsed{Bytes(name, name + nameSize), Bytes(name + nameSize, name + nameSize + DIGEST)};
}

EFI_STATUS EFIAPI FakeCheckRsa(const SIGNATURE_VERIFIER_PROTOCOL*, const SIGNATURE_VERIFIER_ITEM* key,
                               const SIGNATURE_VERIFIER_ITEM* hash, const UINT8* signature, UINTN signatureSize,
                               UINT32 flags) {
  // Counted before the arguments are looked at, so refused calls show up as well.
  ++gFake->RsaChecks;
  if (key->Length != 256 || hash->Length != DIGEST || signatureSize != 256 || flags != RSA_CHECK_FLAGS_PKCS1 ||
      !GuidEqual(&key->Algorithm, &EFI_CERT_RSA2048_GUID) ||
      !GuidEqual(&hash->Algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID)) {
    return EFI_INVALID_PARAMETER;
  }
  // A valid signature is the 32 digest bytes followed by the first 224 bytes of the key, which is
  // what CountSigned writes. Changing the payload, the count or the start of the key therefore
  // breaks it.
  const bool holds = std::memcmp(signature, hash->Bytes, DIGEST) == 0 &&
                     std::memcmp(signature + DIGEST, key->Bytes, 256 - DIGEST) == 0;
  return holds ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI FakeCheckPkcs7(const SIGNATURE_VERIFIER_PROTOCOL*, const UINT8* signedData, UINTN signedDataSize,
                                 const UINT8* trusted, UINTN trustedSize, const UINT8** io, UINTN* ioSize,
                                 UINT8 operation, UINT32 flags) {
  FakeVerifier& f = *gFake;
  // Logged before parsing, with a copy of the trusted bytes, so a test also sees calls that fail.
  f.Calls.push_back({operation, trusted == nullptr ? Bytes{} : Bytes(trusted, trusted + trustedSize)});
  const std::optional<Parsed> parsed = Parse(signedData, signedDataSize);
  if (!parsed || io == nullptr || *io == nullptr) return EFI_INVALID_PARAMETER;
  if (operation == PKCS7_OPERATION_DIGEST_ALGORITHM) {
    // In this query io comes in pointing at a zero byte and leaves pointing at the algorithm code.
    // The digest is not compared and ioSize is left alone.
    if (flags != PKCS7_FLAGS_QUERY || **io != 0) return EFI_INVALID_PARAMETER;
    // The bytes handed out belong to the fake, so they stay valid after the return, until the next
    // call that hands something out.
    f.HandedOut = {f.DigestCode};
    *io = f.HandedOut.data();
    return EFI_SUCCESS;
  }
  // For the other operations io brings in the digest to check and is later redirected to the
  // output.
  if (flags != PKCS7_FLAGS_VERIFY || ioSize == nullptr || *ioSize != DIGEST) return EFI_INVALID_PARAMETER;
  if (std::memcmp(*io, parsed->digest.data(), DIGEST) != 0) return EFI_SECURITY_VIOLATION;
  // There is no chain building: an anchor matches only when its bytes equal the signer's. That is
  // why certificate tests sign with the full DER text that Cert returns.
  const bool anchored = trusted != nullptr && Bytes(trusted, trusted + trustedSize) == parsed->signer;
  switch (operation) {
    case PKCS7_OPERATION_VERIFY:
      return anchored ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
    case PKCS7_OPERATION_VERIFY_ANCHOR:
      if (!anchored) return EFI_SECURITY_VIOLATION;
      f.HandedOut = parsed->signer;
      break;
    // This operation and the next report who signed without asking for a matching anchor; the
    // digest has been compared by then.
    case PKCS7_OPERATION_SIGNER_RSA_KEY:
      f.HandedOut = parsed->signer;
      break;
    case PKCS7_OPERATION_SIGNER_IDENTITY:
      f.HandedOut = FakeIdentity(std::string(parsed->signer.begin(), parsed->signer.end()));
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  *io = f.HandedOut.data();
  *ioSize = f.HandedOut.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeComputeDigest(const SIGNATURE_VERIFIER_PROTOCOL*, const EFI_GUID* algorithm, UINTN count,
                                    const UINT8* const* elements, const UINT64* sizes, UINT8* digest) {
  // SHA-256 is the one algorithm on offer; another GUID is refused and the output is left
  // untouched.
  if (!GuidEqual(algorithm, &EFI_HASH_ALGORITHM_SHA256_GUID)) return EFI_UNSUPPORTED;
  Bytes all;
  // The elements are joined first, so the result is the digest of one continuous message however
  // the caller splits it.
  for (UINTN i = 0; i < count; ++i) all.insert(all.end(), elements[i], elements[i] + sizes[i]);
  const Bytes d = Sha256(all);
  std::memcpy(digest, d.data(), d.size());
  return EFI_SUCCESS;
}

void InstallFake(host::Platform& machine, FakeVerifier& fake) {
  // A null handle asks the protocol database to create a new one.
  EFI_HANDLE handle = nullptr;
  machine.SmmProtocols().Install(&handle, &SIGNATURE_VERIFIER_GUID, EFI_NATIVE_INTERFACE, &fake.Table);
}

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes GuidBytes(const EFI_GUID& guid) {
  Bytes b(sizeof guid);
  std::memcpy(b.data(), &guid, sizeof guid);
  return b;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

const EFI_SMM_VARIABLE_PROTOCOL* Variables(host::Platform& machine) {
  return static_cast<const EFI_SMM_VARIABLE_PROTOCOL*>(machine.LocateSmmProtocol(EFI_SMM_VARIABLE_PROTOCOL_GUID));
}

}  // namespace

FakeVerifier::FakeVerifier() : Table{&FakeCheckRsa, &FakeCheckPkcs7, &FakeComputeDigest} {}

std::size_t FakeVerifier::Verifications() const {
  std::size_t n = 0;
  // Digest-algorithm queries check no signature, so they are left out; attempts that failed are
  // included.
  for (const FakeCall& c : Calls) n += c.Operation != PKCS7_OPERATION_DIGEST_ALGORITHM;
  return n;
}

Bytes FakeSignedData(std::string_view signer, const Bytes& digest) {
  Bytes out(FAKE_TAG, FAKE_TAG + sizeof FAKE_TAG);
  // The low byte goes first, as Parse reads it. Two bytes limit the signer to 65535 bytes.
  out.push_back(static_cast<std::uint8_t>(signer.size()));
  out.push_back(static_cast<std::uint8_t>(signer.size() >> 8));
  out.insert(out.end(), signer.begin(), signer.end());
  Append(out, digest);
  return out;
}

Bytes FakeIdentity(std::string_view signer) {
  // The identity has a fixed 32 bytes: short signers are padded with 0x5F and long ones cut. "pk"
  // becomes 70 6B and thirty bytes of 5F, and signers with the same first 32 bytes share an
  // identity.
  Bytes id(32, 0x5F);
  std::memcpy(id.data(), signer.data(), std::min<std::size_t>(signer.size(), id.size()));
  return id;
}

Bytes StampBytes(const Stamp& s) {
  // These are the 16 bytes of an EFI_TIME. The padding fields are written from the stamp as well,
  // so a test can make them nonzero.
  Bytes b(16);
  StoreLe16(b.data(), s.Year);
  b[2] = s.Month;
  b[3] = s.Day;
  b[4] = s.Hour;
  b[5] = s.Minute;
  b[6] = s.Second;
  b[7] = s.Pad1;
  StoreLe32(b.data() + 8, s.Nanosecond);
  StoreLe16(b.data() + 12, static_cast<std::uint16_t>(s.TimeZone));
  b[14] = s.Daylight;
  b[15] = s.Pad2;
  return b;
}

// Varies just the second and minute of the default stamp, enough to order two updates in time.
Stamp At(std::uint8_t second, std::uint8_t minute) {
  Stamp s;
  s.Second = second;
  s.Minute = minute;
  return s;
}

Bytes Sha256(const Bytes& bytes) {
  Bytes out(32);
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

Bytes VariableDigest(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& stamp,
                     const Bytes& payload) {
  // The signed message is name, GUID, attributes, time stamp and payload, in that order. The name
  // goes in as UTF-16LE without its terminator; adding one would change every digest.
  Bytes all;
  for (char16_t unit : name) {
    all.push_back(static_cast<std::uint8_t>(unit));
    all.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  Append(all, GuidBytes(guid));
  Append(all, Le32(attributes));
  Append(all, stamp);
  Append(all, payload);
  return Sha256(all);
}

Bytes Descriptor(const Bytes& stamp, const Bytes& signedData, const Bytes& payload) {
  Bytes out = stamp;
  // The length covers itself, the revision and type, the 16-byte GUID and the signed data, but not
  // the time stamp. For the 40 bytes signed by "pk" it is 64, so the payload starts at 16 + 64 =
  // 80.
  Append(out, Le32(static_cast<std::uint32_t>(24 + signedData.size())));
  // wRevision 0x0200 and wCertificateType 0x0EF1, each low byte first.
  Append(out, {0x00, 0x02, 0xF1, 0x0E});
  Append(out, GuidBytes(EFI_CERT_TYPE_PKCS7_GUID));
  Append(out, signedData);
  Append(out, payload);
  return out;
}

Bytes Signed(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Stamp& stamp,
             const Bytes& payload, std::string_view signer) {
  // The same 16 bytes are hashed and stored; a stamp that differed between the two would fail
  // verification.
  const Bytes time = StampBytes(stamp);
  return Descriptor(time, FakeSignedData(signer, VariableDigest(name, guid, attributes, time, payload)), payload);
}

Bytes CountSigned(std::uint64_t count, const Bytes& key, const Bytes& payload) {
  Bytes countBytes(8);
  StoreLe64(countBytes.data(), count);
  // The count is hashed behind the payload, although it stands first in the finished update.
  Bytes digestInput = payload;
  Append(digestInput, countBytes);
  const Bytes digest = Sha256(digestInput);
  Bytes out = countBytes;
  // The descriptor has 560 bytes: count 8, length 4, revision and type 4, two GUIDs of 16, key 256
  // and signature 256. The length leaves out the count, so it is 552.
  Append(out, Le32(560 - 8));
  Append(out, {0x00, 0x02, 0xF1, 0x0E});
  Append(out, GuidBytes(EFI_CERT_TYPE_RSA2048_SHA256_GUID));
  Append(out, GuidBytes(EFI_HASH_ALGORITHM_SHA256_GUID));
  Append(out, key);
  Append(out, digest);
  // Completes the 256-byte signature in the form FakeCheckRsa compares. The key must have 256
  // bytes for the sizes above to hold.
  out.insert(out.end(), key.begin(), key.begin() + (256 - 32));
  Append(out, payload);
  return out;
}

namespace {

const std::pair<const char*, const char*> CERTIFICATES[] = {
    {"pk", "WindowsOEMDevicesPK.der"}, {"kek1", "MicCorKEKCA2011_2011-06-24.der"}, {"kek2", "MicCorKEK2kCA2023.der"},
    {"rec", "WindowsUEFICA2023.der"},  {"stranger", "MicrosoftUEFICA2023.der"},
};

}  // namespace

// A name from the table yields that certificate's DER bytes, and an unknown name comes back
// unchanged. Tests can thus use real certificates and made-up signers in the same place.
std::string Cert(const std::string& name) {
  for (const auto& [n, file] : CERTIFICATES) {
    if (name == n) {
      const Bytes der = fixture::ReadFile(fixture::SecureBootData() / "certs" / file);
      return std::string(der.begin(), der.end());
    }
  }
  return name;
}

// The reverse of Cert, for readable test output: empty input gives an empty name and bytes that
// match no table entry give "?".
std::string CertName(const Bytes& certificate) {
  if (certificate.empty()) return "";
  for (const auto& [n, file] : CERTIFICATES) {
    const std::string der = Cert(n);
    if (Bytes(der.begin(), der.end()) == certificate) return n;
  }
  return "?";
}

Bytes CertificateList(const std::vector<std::string>& names) {
  std::vector<Bytes> lists;
  for (const std::string& n : names) {
    const std::string der = Cert(n);
    // Each certificate gets a list of its own because entries of one list must have equal size,
    // and certificates differ in length.
    lists.push_back(fixture::SignatureList(EFI_CERT_X509_GUID, std::vector<Bytes>{Bytes(der.begin(), der.end())}));
  }
  return fixture::Concat(lists);
}

// The hashes must share one length, and an empty vector throws, both through SignatureList.
Bytes HashList(const std::vector<Bytes>& hashes) { return fixture::SignatureList(EFI_CERT_SHA256_GUID, hashes); }

AuthMachine::AuthMachine(AuthMachineConfig config) {
  // Set before boot, since driver code may call the verifier as soon as it is installed.
  gFake = &fake_;
  host::PlatformConfig platform;
  platform.area_size = AREA;
  platform.signature_service = false;
  if (config.serviceAtBoot) {
    // Installing from this hook makes the service present when the driver entries run. Otherwise
    // it is missing until a test calls InstallLate.
    platform.before_entries = [this](host::Platform& m) { InstallFake(m, fake_); };
  }
  machine_ = std::make_unique<host::Platform>(std::move(platform));
  // The prepared area goes into flash before Boot, so the drivers start from it. An image longer
  // than the flash is cut, and a shorter one leaves the rest of the flash as it was.
  if (config.area) {
    const Bytes& image = config.area->Image();
    std::memcpy(machine_->Flash().Bytes().data(), image.data(),
                std::min(image.size(), machine_->Flash().Bytes().size()));
  }
  if (!machine_->Boot({VarStoreSmmEntry, SetupMapSmmEntry}).Succeeded()) throw std::runtime_error("boot failed");
}

AuthMachine::~AuthMachine() {
  // The machine goes first, so that anything it calls while shutting down still finds the fake.
  machine_.reset();
  gFake = nullptr;
}

void AuthMachine::InstallLate() { InstallFake(*machine_, fake_); }

EFI_STATUS AuthMachine::Set(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  const std::vector<CHAR16> n = fixture::Name(name);
  // An exact-size copy, so the sanitizer build catches a read past the caller's bytes.
  std::unique_ptr<std::uint8_t[]> copy(data.empty() ? nullptr : new std::uint8_t[data.size()]);
  // Empty data is passed as a null pointer with size 0, and memcpy is skipped for it.
  if (!data.empty()) std::memcpy(copy.get(), data.data(), data.size());
  const EFI_STATUS status =
      Variables(*machine_)->SmmSetVariable(n.data(), &guid, attributes, data.size(), copy.get());
  if (!data.empty()) {
    // The driver must treat the caller's buffer as read-only, whether or not the call succeeds.
    EXPECT_EQ(std::memcmp(copy.get(), data.data(), data.size()), 0) << "the caller's data changed";
  }
  return status;
}

std::optional<Bytes> AuthMachine::Get(std::u16string_view name, const EFI_GUID& guid) {
  const std::vector<CHAR16> n = fixture::Name(name);
  Bytes data(0x10000);
  UINTN size = data.size();
  // Every error gives nothing, so a value larger than the 64 KiB buffer looks the same as a
  // missing variable.
  if (EfiError(Variables(*machine_)->SmmGetVariable(n.data(), &guid, nullptr, &size, data.data())))
    return std::nullopt;
  data.resize(size);
  return data;
}

std::optional<NvarAuthInfo> AuthMachine::StoredAuth(std::u16string_view name, const EFI_GUID& guid) {
  // Loads the store from flash again instead of asking the running driver, so the result shows
  // what was really written and what a next boot would find.
  auto booted = fixture::LoadLiveStore(machine_->MainArea(), 0, machine_->FlashAccess().Interface(), AREA);
  const std::vector<CHAR16> n = fixture::Name(name);
  const UINT8* head = NvramFindInStore(n.data(), &guid, &booted->store, nullptr);
  NvarAuthInfo info{};
  // A missing variable and a record whose authentication data cannot be read both give nothing.
  if (head == nullptr || EfiError(NvarGetAuthInfo(head, &booted->store, &info))) return std::nullopt;
  return info;
}

std::uint64_t AuthMachine::FlashChanges() const {
  const auto& c = machine_->Flash().Counters();
  // Writes and erases count alike, so the difference between two readings is the number of flash
  // changes an action made.
  return c.writes + c.erases;
}

}  // namespace authtest
