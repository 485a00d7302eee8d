// The host's signature service, on the published Secure Boot updates and on SignedData and
// signatures that openssl makes at test time.
#include "host/signature_service.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tests/support/signature_list_builder.h"

namespace host {
namespace {

using fixture::Bytes;

Bytes Certificate(const std::string& file) { return fixture::ReadFile(fixture::SecureBootData() / "certs" / file); }

// A published update taken apart: its SignedData and the digest it was signed over.
struct Update {
  Bytes signedData;
  Bytes digest;
};

// Splits a time-based authenticated write as UEFI lays it out: a 16-byte timestamp, a certificate
// header whose length field is at offset 16, and the payload. The length counts from offset 16, so
// with a length of 1000 the SignedData is bytes 40 to 1015 and the payload begins at 1016. The
// file does not contain the variable's name and GUID, yet the signature covers them, so the caller
// has to supply the right ones.
Update Published(const std::string& file, std::u16string_view name, const EFI_GUID& guid) {
  const Bytes update = fixture::ReadFile(fixture::SecureBootData() / "updates" / file);
  const std::uint32_t length = LoadLe32(update.data() + 16);
  Update u;
  u.signedData.assign(update.begin() + 40, update.begin() + 16 + length);
  std::uint8_t attributes[4];
  // 0x67 is non-volatile, boot service, runtime, time-based authenticated and append (0x01 + 0x02
  // + 0x04 + 0x20 + 0x40). The attributes are part of the signed data, so another value, such as
  // one without append, gives a digest that does not verify.
  StoreLe32(attributes, 0x67);
  // The order is fixed by the signing rule: name, GUID, attributes, timestamp, payload. The name
  // goes in without a terminator, two bytes for each character.
  const UINT8* elements[] = {reinterpret_cast<const UINT8*>(name.data()), reinterpret_cast<const UINT8*>(&guid),
                             attributes, update.data(), update.data() + 16 + length};
  const UINT64 sizes[] = {name.size() * 2, 16, 4, 16, update.size() - 16 - length};
  SignatureService service;
  u.digest.assign(32, 0);
  EXPECT_EQ(service.ComputeDigest(&EFI_HASH_ALGORITHM_SHA256_GUID, 5, elements, sizes, u.digest.data()), EFI_SUCCESS);
  return u;
}

// The SignedData inside a ContentInfo, as most PKCS#7 producers write it.
Bytes Wrapped(const Bytes& bare) {
  // Writes a DER length in its three-byte form: 0x82 announces two bytes, high byte first, so
  // 0x1234 becomes 82 12 34. It fits lengths from 256 to 65535, which the updates used here fall
  // into.
  const auto length = [](Bytes& out, std::size_t n) {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  };
  // Built before the outer sequence, whose length has to count this tag and its length bytes as
  // well as the content.
  Bytes inner = {0xA0};
  length(inner, bare.size());
  inner.insert(inner.end(), bare.begin(), bare.end());
  const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  Bytes out = {0x30};
  length(out, oid.size() + inner.size());
  out.insert(out.end(), oid.begin(), oid.end());
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

struct Answer {
  EFI_STATUS status;
  Bytes out;
};

// Runs one request in verify mode. `io` goes in pointing at the digest and may come back pointing
// at the answer, with `ioSize` as its length; the answer is copied before anything else can touch
// it. An empty `trusted` is passed as null, for the operations that need no anchor.
Answer Check(SignatureService& service, const Bytes& signedData, const Bytes& trusted, const Bytes& digest,
             UINT8 operation) {
  const UINT8* io = digest.data();
  UINTN ioSize = digest.size();
  const EFI_STATUS status =
      service.CheckPkcs7Signature(signedData.data(), signedData.size(), trusted.empty() ? nullptr : trusted.data(),
                                  trusted.size(), &io, &ioSize, operation, PKCS7_FLAGS_VERIFY);
  Answer a{status, {}};
  // On an error `out` stays empty, whatever the pointer holds.
  if (!EfiError(status) && io != nullptr) a.out.assign(io, io + ioSize);
  return a;
}

bool Holds(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(SignatureService, APublishedUpdateVerifiesBareAndWrappedAgainstItsIntermediateAnchor) {
  const Update db = Published("DBUpdate2024.bin", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  const Bytes kekCa = Certificate("MicCorKEKCA2011_2011-06-24.der");
  SignatureService service;
  // Both encodings of the same SignedData have to give the same answers, so every check runs on
  // each.
  for (const Bytes& form : {db.signedData, Wrapped(db.signedData)}) {
    EXPECT_EQ(Check(service, form, kekCa, db.digest, PKCS7_OPERATION_VERIFY).status, EFI_SUCCESS);
    const Answer anchor = Check(service, form, kekCa, db.digest, PKCS7_OPERATION_VERIFY_ANCHOR);
    EXPECT_EQ(anchor.status, EFI_SUCCESS);
    // The anchor operation returns the certificate the chain ended at, byte for byte as the caller
    // passed it. The chain may stop at an intermediate and does not have to reach a root.
    EXPECT_EQ(anchor.out, kekCa);
    EXPECT_EQ(Check(service, form, Certificate("WindowsUEFICA2023.der"), db.digest, PKCS7_OPERATION_VERIFY).status,
              EFI_SECURITY_VIOLATION);
    Bytes other = db.digest;
    // One flipped bit is enough: the signature holds for exactly one digest.
    other[31] ^= 1;
    EXPECT_EQ(Check(service, form, kekCa, other, PKCS7_OPERATION_VERIFY).status, EFI_SECURITY_VIOLATION);

    // A query takes no digest, anchor or size. The cell is const, so the service answers by
    // pointing `io` at a value of its own, and the test reads the result through `io`.
    const std::uint8_t cell = 0;
    const UINT8* io = &cell;
    EXPECT_EQ(service.CheckPkcs7Signature(form.data(), form.size(), nullptr, 0, &io, nullptr,
                                          PKCS7_OPERATION_DIGEST_ALGORITHM, PKCS7_FLAGS_QUERY),
              EFI_SUCCESS);
    EXPECT_EQ(*io, PKCS7_DIGEST_SHA256);
  }
}

// The identity names the signer, not the write: the same for every update one signer made,
// and stable from release to release, since stored private variables hold it.
TEST(SignatureService, TheSignerIdentityIsTheSameForEveryWriteOfOneSigner) {
  SignatureService service;
  const Update db = Published("DBUpdate2024.bin", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  const Update dbx = Published("DBXUpdate2024.bin", u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
  // No certificate is passed, since the identity is about who signed and not about whether the
  // caller accepts them.
  const Answer a = Check(service, db.signedData, {}, db.digest, PKCS7_OPERATION_SIGNER_IDENTITY);
  // This one is wrapped where the other is bare, so the comparison also shows that the encoding
  // does not enter the identity.
  const Answer b = Check(service, Wrapped(dbx.signedData), {}, dbx.digest, PKCS7_OPERATION_SIGNER_IDENTITY);
  ASSERT_EQ(a.status, EFI_SUCCESS);
  ASSERT_EQ(b.status, EFI_SUCCESS);
  EXPECT_EQ(a.out.size(), 32u);
  EXPECT_EQ(a.out, b.out);
  const Update kek = Published("KEKUpdate_WindowsOEMDevicesPK.bin", u"KEK", EFI_GLOBAL_VARIABLE_GUID);
  EXPECT_NE(Check(service, kek.signedData, {}, kek.digest, PKCS7_OPERATION_SIGNER_IDENTITY).out, a.out);
  Bytes other = db.digest;
  other[0] ^= 1;
  // The identity is handed out only when the signature holds for the given digest.
  EXPECT_EQ(Check(service, db.signedData, {}, other, PKCS7_OPERATION_SIGNER_IDENTITY).status, EFI_SECURITY_VIOLATION);
}

TEST(SignatureService, ASelfSignedUpdateHandsBackItsSignersKeyAndCertificate) {
  SignatureService service;
  const Update kek = Published("KEKUpdate_WindowsOEMDevicesPK.bin", u"KEK", EFI_GLOBAL_VARIABLE_GUID);
  const Bytes pk = Certificate("WindowsOEMDevicesPK.der");
  // The signer's certificate is its own issuer here, so signer and anchor are the same
  // certificate.
  const Answer anchor = Check(service, kek.signedData, pk, kek.digest, PKCS7_OPERATION_VERIFY_ANCHOR);
  EXPECT_EQ(anchor.status, EFI_SUCCESS);
  EXPECT_EQ(anchor.out, pk);
  const Answer key = Check(service, kek.signedData, {}, kek.digest, PKCS7_OPERATION_SIGNER_RSA_KEY);
  ASSERT_EQ(key.status, EFI_SUCCESS);
  // A 2048-bit modulus is 256 bytes. DER puts a zero byte in front of it inside the certificate
  // because its top bit is set; the search below finds the modulus behind that byte.
  EXPECT_EQ(key.out.size(), 256u);
  EXPECT_TRUE(Holds(pk, key.out)) << "the modulus is the one in the PK's certificate";
}

TEST(SignatureService, MalformedInputAndSizesAnswerErrors) {
  SignatureService service;
  const Update db = Published("DBUpdate2024.bin", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID);
  const Bytes kekCa = Certificate("MicCorKEKCA2011_2011-06-24.der");
  Bytes trailing = db.signedData;
  trailing.push_back(0);
  Bytes badLength = db.signedData;
  badLength[1] = 0x84;  // a length of four bytes that runs past the data
  // Holds one call's arguments. `ioSize` is kept apart from the digest so that a row can state a
  // wrong size while the pointer stays valid.
  struct Case {
    const char* what;
    Bytes signedData;
    Bytes trusted;
    std::size_t ioSize;
    UINT8 operation;
  };
  // Each row departs from a good call in one respect. The single byte too many matters as much as
  // the one too few: the encoding has to fill the given size exactly.
  const Case cases[] = {
      {"empty", {}, kekCa, 32, PKCS7_OPERATION_VERIFY},
      {"garbage", Bytes(100, 0x30), kekCa, 32, PKCS7_OPERATION_VERIFY},
      {"cut short", Bytes(db.signedData.begin(), db.signedData.end() - 1), kekCa, 32, PKCS7_OPERATION_VERIFY},
      {"a byte behind it", trailing, kekCa, 32, PKCS7_OPERATION_VERIFY},
      {"a length past the data", badLength, kekCa, 32, PKCS7_OPERATION_VERIFY},
      {"a digest of 31 bytes", db.signedData, kekCa, 31, PKCS7_OPERATION_VERIFY},
      {"no trusted certificate", db.signedData, {}, 32, PKCS7_OPERATION_VERIFY},
      {"a trusted certificate cut short", db.signedData, Bytes(kekCa.begin(), kekCa.end() - 1), 32,
       PKCS7_OPERATION_VERIFY},
      {"an unknown operation", db.signedData, kekCa, 32, 7},
  };
  for (const Case& c : cases) {
    // Set afresh for each row, because the service may change both the pointer and the size.
    const UINT8* io = db.digest.data();
    UINTN ioSize = c.ioSize;
    // Any error code will do here; only success is ruled out.
    EXPECT_TRUE(
        EfiError(service.CheckPkcs7Signature(c.signedData.empty() ? nullptr : c.signedData.data(),
                                             c.signedData.size(), c.trusted.empty() ? nullptr : c.trusted.data(),
                                             c.trusted.size(), &io, &ioSize, c.operation, PKCS7_FLAGS_VERIFY)))
        << c.what;
  }
  // Without a pointer to the digest there is nothing to verify, and this case does pin the exact
  // code.
  EXPECT_EQ(service.CheckPkcs7Signature(db.signedData.data(), db.signedData.size(), kekCa.data(), kekCa.size(),
                                        nullptr, nullptr, PKCS7_OPERATION_VERIFY, PKCS7_FLAGS_VERIFY),
            EFI_INVALID_PARAMETER);
}

TEST(SignatureService, ComputeDigestIsSha256OverTheConcatenation) {
  SignatureService service;
  const UINT8 a[] = {'a'};
  const UINT8 bc[] = {'b', 'c'};
  // A null element is allowed when its size is 0 and adds nothing to the hash, so the three
  // elements still amount to "abc".
  const UINT8* elements[] = {a, nullptr, bc};
  const UINT64 sizes[] = {1, 0, 2};
  UINT8 digest[32] = {};
  ASSERT_EQ(service.ComputeDigest(&EFI_HASH_ALGORITHM_SHA256_GUID, 3, elements, sizes, digest), EFI_SUCCESS);
  // SHA-256("abc"), the standard's own test vector.
  const Bytes expected = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                          0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                          0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
  EXPECT_EQ(Bytes(digest, digest + 32), expected);
  // This GUID names a kind of signature list entry and not a hash algorithm, though both are about
  // SHA-256.
  EXPECT_EQ(service.ComputeDigest(&EFI_CERT_SHA256_GUID, 3, elements, sizes, digest), EFI_UNSUPPORTED);
  // Now the null element claims five bytes, which is an error instead of being skipped.
  const UINT64 badSizes[] = {1, 5, 2};
  EXPECT_EQ(service.ComputeDigest(&EFI_HASH_ALGORITHM_SHA256_GUID, 3, elements, badSizes, digest),
            EFI_INVALID_PARAMETER);
}

// openssl at test time: keys, CMS SignedData with and without signed attributes, and a raw
// PKCS#1 v1.5 signature of a digest.
class OpensslMade : public testing::Test {
 protected:
  // Runs once for the whole suite; the tests only read the files it leaves.
  static void SetUpTestSuite() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/varstore-sig-XXXXXX";
    dir_ = new std::filesystem::path(mkdtemp(pattern));
    // The steps are chained because later ones use earlier results: the key signs the content, and
    // rsa.sig signs digest.bin. `-binary` keeps openssl from converting line ends, so the signed
    // digest equals the one over content.bin. `-noattr` makes the signature cover the content
    // directly, while the default signs a set of attributes that contains its digest.
    Run("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=signer/ -keyout key.pem -out "
        "cert.pem"
        " && openssl x509 -in cert.pem -outform DER -out cert.der"
        " && printf 'signed content' > content.bin"
        " && openssl cms -sign -binary -md sha256 -in content.bin -signer cert.pem -inkey key.pem -outform DER -out "
        "attrs.p7"
        " && openssl cms -sign -binary -md sha256 -noattr -in content.bin -signer cert.pem -inkey key.pem -outform "
        "DER"
        " -out noattrs.p7"
        " && openssl dgst -sha256 -binary content.bin > digest.bin"
        " && openssl pkeyutl -sign -inkey key.pem -pkeyopt digest:sha256 -in digest.bin -out rsa.sig"
        " && openssl rsa -in key.pem -noout -modulus > modulus.txt");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static void Run(const std::string& command) {
    // The parentheses make the redirection cover every command in the chain, so a failure is
    // reported by the command text alone.
    const std::string line = "cd " + dir_->string() + " && ( " + command + " ) >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  static Bytes File(const std::string& name) { return fixture::ReadFile(*dir_ / name); }
  static Bytes Modulus() {
    const Bytes text = File("modulus.txt");
    // Counts back from the end: one newline, then 512 hex digits for 256 bytes. The length of the
    // "Modulus=" prefix does not matter this way.
    const std::string hex(text.begin() + text.size() - 1 - 512, text.end() - 1);  // "Modulus=<hex>\n"
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }

  // Owned by the suite: set before the first test, deleted after the last, and shared by the
  // static helpers in between.
  static std::filesystem::path* dir_;
};

std::filesystem::path* OpensslMade::dir_ = nullptr;

TEST_F(OpensslMade, SignedAttributesMustCarryTheDigestAndPlainSignaturesCoverIt) {
  SignatureService service;
  const Bytes digest = File("digest.bin");
  Bytes other = digest;
  other[5] ^= 1;
  // The wrong digest has to fail on both paths: in attrs.p7 it differs from the digest stored in
  // the signed attributes, in noattrs.p7 the signature itself does not match it.
  for (const char* file : {"attrs.p7", "noattrs.p7"}) {
    const Bytes p7 = File(file);
    EXPECT_EQ(Check(service, p7, File("cert.der"), digest, PKCS7_OPERATION_VERIFY).status, EFI_SUCCESS) << file;
    EXPECT_EQ(Check(service, p7, File("cert.der"), other, PKCS7_OPERATION_VERIFY).status, EFI_SECURITY_VIOLATION)
        << file;
  }
}

TEST_F(OpensslMade, CheckRsaSignatureVerifiesPkcs1OverASha256Digest) {
  SignatureService service;
  const Bytes modulus = Modulus();
  ASSERT_EQ(modulus.size(), 256u);
  Bytes digest = File("digest.bin");
  Bytes signature = File("rsa.sig");
  // The items only point into the vectors passed in, which outlive the call. The size fields come
  // from the vectors too, so a shortened vector is enough to test a wrong length.
  const auto check = [&](const Bytes& key, const Bytes& hash, const Bytes& sig) {
    const SIGNATURE_VERIFIER_ITEM k = {EFI_CERT_RSA2048_GUID, static_cast<UINT32>(key.size()), key.data()};
    const SIGNATURE_VERIFIER_ITEM h = {EFI_HASH_ALGORITHM_SHA256_GUID, static_cast<UINT32>(hash.size()), hash.data()};
    return service.CheckRsaSignature(&k, &h, sig.data(), sig.size(), RSA_CHECK_FLAGS_PKCS1);
  };
  EXPECT_EQ(check(modulus, digest, signature), EFI_SUCCESS);
  Bytes forged = signature;
  // The signature keeps its length and changes one bit, so it is well formed but does not verify.
  // That gives a security violation, as does a different digest.
  forged[100] ^= 1;
  EXPECT_EQ(check(modulus, digest, forged), EFI_SECURITY_VIOLATION);
  Bytes otherDigest = digest;
  otherDigest[0] ^= 1;
  EXPECT_EQ(check(modulus, otherDigest, signature), EFI_SECURITY_VIOLATION);
  // A key or digest of the wrong length is a bad argument, reported apart from a signature that
  // fails: 255 bytes cannot be an RSA-2048 modulus, nor 31 a SHA-256 digest.
  EXPECT_EQ(check(Bytes(modulus.begin(), modulus.end() - 1), digest, signature), EFI_INVALID_PARAMETER);
  EXPECT_EQ(check(modulus, Bytes(digest.begin(), digest.end() - 1), signature), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace host
