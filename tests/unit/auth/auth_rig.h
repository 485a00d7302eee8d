// The machine the authenticated-write tests run on: the driver booted on the host platform
// with a stand-in signature service whose answers the tests can read, and builders of
// time-based and count-based descriptors in the stand-in's signature format.
//
// The stand-in verifies "signatures" of its own: a SignedData is "FAKE", the length (LE16) and bytes
// of a signer name, and the 32-byte digest it covers. It answers each operation as the real
// service does for a signer whose certificate is those name bytes: operation 1 and 8 succeed
// when the trusted certificate equals the name, 11 hands back the name as the RSA key, 9 the
// name padded to 32 bytes as the identity. Digests are real SHA-256, so the descriptor
// builders compute exactly what the driver must.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "platform/signature_verifier.h"
#include "tests/support/store_image_builder.h"
#include "varstore/store/nvar_record.h"

namespace authtest {

using fixture::Bytes;

inline constexpr EFI_GUID VENDOR_GUID = {
    0x6A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
inline constexpr UINT32 NV_BS_RT = 0x07;
inline constexpr UINT32 AT = 0x20;
inline constexpr UINT32 AW = 0x10;
inline constexpr UINT32 AP = 0x40;
inline constexpr UINT32 NV_BS_RT_AT = NV_BS_RT | AT;

struct FakeCall {
  UINT8 Operation;
  Bytes Trusted;
};

// Its functions reach the stand-in of the machine made last.
struct FakeVerifier {
  SIGNATURE_VERIFIER_PROTOCOL Table;
  UINT8 DigestCode = PKCS7_DIGEST_SHA256;
  std::vector<FakeCall> Calls;  // every CheckPkcs7Signature, in order
  std::size_t RsaChecks = 0;
  Bytes HandedOut;

  FakeVerifier();
  std::size_t Verifications() const;  // calls other than the digest-algorithm query
};

Bytes FakeSignedData(std::string_view signer, const Bytes& digest);
// The identity operation 9 answers for a signer.
Bytes FakeIdentity(std::string_view signer);

struct Stamp {
  std::uint16_t Year = 2025;
  std::uint8_t Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Pad1 = 0;
  std::uint32_t Nanosecond = 0;
  std::int16_t TimeZone = 0;
  std::uint8_t Daylight = 0, Pad2 = 0;
};
Bytes StampBytes(const Stamp& stamp);
Stamp At(std::uint8_t second, std::uint8_t minute = 0);

// SHA-256 of name units (no NUL), GUID, attributes (LE) and time stamp, then payload.
Bytes VariableDigest(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& stamp,
                     const Bytes& payload);

// An EFI_VARIABLE_AUTHENTICATION_2 descriptor and payload, signed by `signer` over the digest
// of the attributes given (the stand-in's format).
Bytes Signed(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Stamp& stamp,
             const Bytes& payload, std::string_view signer);
// The same descriptor around any SignedData bytes.
Bytes Descriptor(const Bytes& stamp, const Bytes& signedData, const Bytes& payload);

// A count-based descriptor (EFI_VARIABLE_AUTHENTICATION) signed with `key` (256 bytes), in the
// stand-in's RSA format: the signature is the digest followed by the key's first 224 bytes.
Bytes CountSigned(std::uint64_t count, const Bytes& key, const Bytes& payload);
Bytes Sha256(const Bytes& bytes);

// Signer names stand for published certificates, since key lists must hold certificates that
// parse: "pk", "kek1", "kek2", "rec" and "stranger" each name one. A signer named otherwise is
// its own name's bytes.
std::string Cert(const std::string& name);
// The name of a certificate Cert gave, or "" for none.
std::string CertName(const Bytes& certificate);
// One X.509 signature list for each named certificate, as efitools makes them.
Bytes CertificateList(const std::vector<std::string>& names);
Bytes HashList(const std::vector<Bytes>& hashes);

struct AuthMachineConfig {
  std::optional<fixture::StoreImage> area = {};  // the flash area at boot; erased otherwise
  bool serviceAtBoot = true;
};

class AuthMachine {
 public:
  static constexpr std::uint32_t AREA = 0x10000;

  explicit AuthMachine(AuthMachineConfig config = {});
  ~AuthMachine();

  EFI_STATUS Set(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);
  std::optional<Bytes> Get(std::u16string_view name, const EFI_GUID& guid);
  // The stored head record's authentication state, read from flash as the next boot sees it.
  std::optional<NvarAuthInfo> StoredAuth(std::u16string_view name, const EFI_GUID& guid);
  std::uint64_t FlashChanges() const;

  // Installs the stand-in after the entry (for a machine configured without it at boot).
  void InstallLate();

  FakeVerifier& Fake() { return fake_; }
  host::Platform& Machine() { return *machine_; }

 private:
  FakeVerifier fake_;
  std::unique_ptr<host::Platform> machine_;
};

}  // namespace authtest
