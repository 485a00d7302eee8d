/*
 * Builds DER certificates piece by piece, damages or varies one part, and checks the status or the
 * record the X.509 reader gives back. The fixture copies each input to a heap block of its own and
 * parses it in an arena that it resets first, so a record and the pointers in it last until the
 * next parse. Tables cover structure rules and extension values, one test compares a full record
 * field by field, and one leaves too little arena. The time reader is also called directly,
 * without a certificate around it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/der_builder.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/auth/x509_certificate.h"
#include "varstore/auth/x509_time.h"

namespace auth {
namespace {

using der::Bytes;

// Owns both the arena block and the input copy, because a parsed record lives in the arena and
// points into the input for its raw parts.
class X509Parse : public testing::Test {
 protected:
  void SetUp() override { arena_ = ParseArenaInit(block_->data(), block_->size()); }

  // Parses a copy of exactly `der`, so a read past it stops the sanitizer build.
  X509Status Parse(const Bytes& der, X509Certificate** certificate = nullptr) {
    // Ends the life of records from earlier calls. Without it, a long table of cases would slowly
    // fill the arena and later ones could fail for lack of room.
    ParseArenaReset(arena_);
    // Held in a member so that Raw, Tbs, PublicKey and Signature in the record stay readable after
    // this method returns. Replacing it frees the previous input.
    input_ = std::make_unique<std::uint8_t[]>(der.size());
    if (!der.empty()) std::memcpy(input_.get(), der.data(), der.size());
    X509Certificate* parsed = nullptr;
    const X509Status status = X509ReadCertificate(arena_, input_.get(), der.size(), &parsed);
    if (certificate != nullptr) *certificate = parsed;
    // Parses the same bytes a second time through the pointer-returning entry point, which must
    // give a record exactly when the status was X509_OK. The first record has to survive this, as
    // callers read it afterwards.
    EXPECT_EQ(ParseX509Certificate(arena_, input_.get(), der.size()) != nullptr, status == X509_OK);
    return status;
  }

  // Returns a copy of the record, or an all-zero one after a failed parse so that the caller's
  // checks fail instead of dereferencing null. Pointers inside the copy still refer to the arena
  // and to input_, so they expire with the next parse.
  X509Certificate Parsed(const der::Certificate& certificate) {
    X509Certificate* parsed = nullptr;
    EXPECT_EQ(Parse(certificate.Build(), &parsed), X509_OK);
    return parsed != nullptr ? *parsed : X509Certificate{};
  }

  std::unique_ptr<std::array<std::uint8_t, PARSE_ARENA_SIZE>> block_ =
      std::make_unique<std::array<std::uint8_t, PARSE_ARENA_SIZE>>();
  ParseArena* arena_ = nullptr;
  std::unique_ptr<std::uint8_t[]> input_;
};

using Edit = std::function<void(der::Certificate&)>;

// Change is applied to a default certificate before it is encoded, so a case states just its
// difference from a certificate that parses.
struct StructureCase {
  const char* What;
  Edit Change;
  X509Status Expected;
};

// Gives count attributes of one type with the values v0, v1 and so on, for testing the limit on
// attributes in a Name.
std::vector<std::pair<std::string, std::string>> Attributes(int count, const std::string& type) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(type, "v" + std::to_string(i));
  return out;
}

// Wraps the extensions in a SEQUENCE and the explicit context tag 3, the form in which a
// certificate carries them behind the key.
Bytes Extensions(std::initializer_list<Bytes> extensions) { return der::Explicit(3, der::Sequence(extensions)); }

TEST_F(X509Parse, AcceptsAndRefusesStructuresByTheirRules) {
  // Accepted cases stand beside refused ones to mark where a rule ends, for example a serial of 20
  // bytes against one of 21. The expected statuses also fix which check fires: a wrong tag gives
  // X509_ERR_UNEXPECTED_ELEMENT, and an element that should be there but is not gives
  // X509_ERR_TRUNCATED.
  const StructureCase cases[] = {
      {"the fixture as built", [](der::Certificate&) {}, X509_OK},
      // Versions and what may follow subjectPublicKeyInfo.
      {"version 1 without the element, trailing bytes in TBS",
       [](der::Certificate& c) {
         // A left-out version element means version 1. What follows the key is then not judged, so
         // both the stray SEQUENCE and the NULL in the tail pass, while version 3 refuses a
         // SEQUENCE in that place.
         c.Version = {};
         c.AfterPublicKey = der::Sequence({der::Null()});
         c.TbsTail = {0x05, 0x00};
       },
       X509_OK},
      {"version 3 followed by a universal SEQUENCE",
       [](der::Certificate& c) { c.AfterPublicKey = der::Sequence({}); }, X509_ERR_UNEXPECTED_ELEMENT},
      {"version 2 carrying extensions",
       [](der::Certificate& c) { c.Version = der::Explicit(0, der::Integer({0x01})); }, X509_ERR_EXTENSIONS_VERSION},
      {"version 2 carrying only unique IDs",
       [](der::Certificate& c) {
         // The encoded number is one less than the version, so INTEGER 1 is version 2. That
         // version may carry unique IDs but, as the case before shows, no extensions.
         c.Version = der::Explicit(0, der::Integer({0x01}));
         c.AfterPublicKey = der::Cat({der::Implicit(1, {0x00, 0xAB}), der::Implicit(2, {0x00, 0xCD})});
       },
       X509_OK},
      {"version 3 with unique IDs before its extensions",
       [](der::Certificate& c) {
         // The default AfterPublicKey is kept as the last part, so the two unique IDs come before
         // the fixture's own extensions.
         c.AfterPublicKey = der::Cat({der::Implicit(1, {0x00}), der::Implicit(2, {0x00}), c.AfterPublicKey});
       },
       X509_OK},
      {"version 3 with a subject unique ID only",
       [](der::Certificate& c) { c.AfterPublicKey = der::Implicit(2, {0x00}); }, X509_OK},
      {"version 3 with an unknown context tag after the key",
       [](der::Certificate& c) { c.AfterPublicKey = der::Explicit(5, {}); }, X509_OK},
      {"version 3 with nothing after the key", [](der::Certificate& c) { c.AfterPublicKey = {}; }, X509_OK},
      {"unique ID followed by a universal element",
       [](der::Certificate& c) {
         // A unique ID in front does not relax the rule: the element after it must still be of
         // context class.
         c.AfterPublicKey = der::Cat({der::Implicit(1, {0x00}), der::Null()});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"version 4", [](der::Certificate& c) { c.Version = der::Explicit(0, der::Integer({0x03})); },
       X509_ERR_VERSION},
      {"version of two bytes",
       [](der::Certificate& c) {
         // The number is 2, which would be version 3, but the content has to be a single byte.
         c.Version = der::Explicit(0, der::Integer({0x00, 0x02}));
       },
       X509_ERR_VERSION},
      {"version not an INTEGER", [](der::Certificate& c) { c.Version = der::Explicit(0, der::OctetString({0x02})); },
       X509_ERR_UNEXPECTED_ELEMENT},
      // serialNumber.
      {"serial of 20 bytes", [](der::Certificate& c) { c.Serial = der::Integer(Bytes(20, 0x7E)); }, X509_OK},
      {"serial of 21 bytes", [](der::Certificate& c) { c.Serial = der::Integer(Bytes(21, 0x7E)); }, X509_ERR_SERIAL},
      {"serial of 0 bytes", [](der::Certificate& c) { c.Serial = der::Integer({}); }, X509_ERR_SERIAL},
      {"serial not an INTEGER", [](der::Certificate& c) { c.Serial = der::OctetString({1}); },
       X509_ERR_UNEXPECTED_ELEMENT},
      // Names.
      {"21 recognised attributes", [](der::Certificate& c) { c.Subject = der::Name(Attributes(21, "2.5.4.3")); },
       X509_ERR_NAME_ATTRIBUTES},
      {"20 recognised attributes and a title",
       [](der::Certificate& c) {
         // The limit of 20 counts recognised attributes alone. The title makes 21 in total and is
         // not counted; placing it at index 7 shows that reading goes on correctly after a skipped
         // attribute.
         auto attributes = Attributes(20, "2.5.4.11");
         attributes.insert(attributes.begin() + 7, {"2.5.4.12", "title"});
         c.Issuer = der::Name(attributes);
       },
       X509_OK},
      {"a Name that is a SET", [](der::Certificate& c) { c.Issuer = der::Set({}); }, X509_ERR_UNEXPECTED_ELEMENT},
      {"an empty RDN SET", [](der::Certificate& c) { c.Issuer = der::Sequence({der::Set({})}); }, X509_ERR_TRUNCATED},
      {"an attribute value of context class",
       [](der::Certificate& c) {
         // The value carries context tag 0 where a universal string type is required.
         c.Issuer = der::Sequence({der::Set({der::Sequence({der::Oid("2.5.4.3"), der::Implicit(0, {'x'})})})});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"an attribute without a value",
       [](der::Certificate& c) { c.Issuer = der::Sequence({der::Set({der::Sequence({der::Oid("2.5.4.3")})})}); },
       X509_ERR_TRUNCATED},
      {"a skipped attribute still needs its value",
       [](der::Certificate& c) { c.Issuer = der::Sequence({der::Set({der::Sequence({der::Oid("2.5.4.12")})})}); },
       X509_ERR_TRUNCATED},
      {"an empty Name", [](der::Certificate& c) { c.Subject = der::Sequence({}); }, X509_OK},
      // Validity.
      {"UTCTime of 12 characters",
       [](der::Certificate& c) {
         // A UTCTime needs 13 characters, YYMMDDHHMMSSZ; here one digit of the seconds is missing.
         c.Validity = der::Sequence({der::Utc("25010100000Z"), der::Utc("350101000000Z")});
       },
       X509_ERR_TIME},
      {"UTCTime ending in '+'",
       [](der::Certificate& c) {
         // The length of 13 is right, so the refusal comes from the last character, which must be
         // 'Z'.
         c.Validity = der::Sequence({der::Utc("250101000000+"), der::Utc("350101000000Z")});
       },
       X509_ERR_TIME},
      {"month 13",
       [](der::Certificate& c) {
         c.Validity = der::Sequence({der::Utc("251301000000Z"), der::Utc("350101000000Z")});
       },
       X509_ERR_TIME},
      {"a validity time that is an OCTET STRING",
       [](der::Certificate& c) {
         // An OCTET STRING is of universal class, so it passes the class check and is refused as a
         // time, unlike the next case.
         c.Validity = der::Sequence({der::OctetString({'Z'}), der::Utc("350101000000Z")});
       },
       X509_ERR_TIME},
      {"a validity time of context class",
       [](der::Certificate& c) {
         // Tag number 23 is that of UTCTime, but in context class. The class is checked as well as
         // the number, hence a different status from the OCTET STRING above.
         c.Validity = der::Sequence({der::Implicit(23, {'Z'}), der::Utc("350101000000Z")});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"only one validity time", [](der::Certificate& c) { c.Validity = der::Sequence({der::Utc("250101000000Z")}); },
       X509_ERR_TRUNCATED},
      // subjectPublicKeyInfo and the signature.
      {"public key BIT STRING empty",
       [](der::Certificate& c) {
         // A BIT STRING starts with an octet counting its unused bits. Without even that octet it
         // is empty in the sense of this status.
         c.PublicKeyInfo = der::Sequence({der::AlgorithmId("1.2.840.113549.1.1.1"), der::Tlv(0x03, {})});
       },
       X509_ERR_EMPTY_BIT_STRING},
      {"public key with unused bits is not judged",
       [](der::Certificate& c) {
         // Three unused bits are tolerated in the key, whereas the signature below is refused for
         // one.
         c.PublicKeyInfo = der::Sequence({der::AlgorithmId("1.2.840.113549.1.1.1"), der::BitString(3, {0x80})});
       },
       X509_OK},
      {"signature with unused bits", [](der::Certificate& c) { c.Signature = der::BitString(1, {0x80}); },
       X509_ERR_SIGNATURE_UNUSED_BITS},
      {"signature BIT STRING empty", [](der::Certificate& c) { c.Signature = der::Tlv(0x03, {}); },
       X509_ERR_EMPTY_BIT_STRING},
      {"signature missing", [](der::Certificate& c) { c.Signature = {}; }, X509_ERR_TRUNCATED},
      {"bytes behind signatureValue",
       [](der::Certificate& c) {
         c.Tail = {0xDE, 0xAD};
       },
       X509_OK},
      {"signature algorithm without its OID",
       [](der::Certificate& c) { c.SignatureAlgorithm = der::Sequence({der::Null()}); }, X509_ERR_UNEXPECTED_ELEMENT},
      {"an OID of 21 arcs",
       [](der::Certificate& c) {
         c.TbsAlgorithm = der::AlgorithmId("1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21");
       },
       X509_ERR_OID},
      // Extensions.
      {"critical FALSE spelled out",
       [](der::Certificate& c) {
         // The third argument of Extension is the content of the critical BOOLEAN, with -1 leaving
         // it out. DER omits default values, so a written FALSE is refused while a missing one is
         // fine.
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.14", 0x00, der::OctetString({1}))});
       },
       X509_ERR_CRITICAL_FALSE},
      {"critical TRUE",
       [](der::Certificate& c) {
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.14", 0xFF, der::OctetString({1}))});
       },
       X509_OK},
      {"critical left out",
       [](der::Certificate& c) {
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.14", -1, der::OctetString({1}))});
       },
       X509_OK},
      {"critical 0x01",
       [](der::Certificate& c) {
         // DER knows two BOOLEAN contents, 0x00 and 0xFF. Other nonzero bytes, TRUE in looser
         // encodings, are refused.
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.14", 0x01, der::OctetString({1}))});
       },
       X509_ERR_BOOLEAN},
      {"a BOOLEAN of two bytes in basicConstraints",
       [](der::Certificate& c) {
         // Shows that the BOOLEAN rules hold inside an extension value too; here the content is
         // two bytes long.
         c.AfterPublicKey = Extensions({der::BasicConstraints(-1, der::Sequence({der::Tlv(0x01, {0xFF, 0xFF})}))});
       },
       X509_ERR_BOOLEAN},
      {"extnValue not an OCTET STRING",
       [](der::Certificate& c) {
         c.AfterPublicKey = Extensions({der::Sequence({der::Oid("2.5.29.14"), der::Null()})});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"an extension that is not a SEQUENCE",
       [](der::Certificate& c) { c.AfterPublicKey = Extensions({der::Set({der::Oid("2.5.29.14")})}); },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"extensions that are not a SEQUENCE",
       [](der::Certificate& c) { c.AfterPublicKey = der::Explicit(3, der::Set({})); }, X509_ERR_UNEXPECTED_ELEMENT},
      {"keyUsage without bits",
       [](der::Certificate& c) {
         // Lacks the unused-bits octet. A keyUsage that has this octet but no bits behind it is
         // accepted, as the table of extension values shows.
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.15", -1, der::Tlv(0x03, {}))});
       },
       X509_ERR_EMPTY_BIT_STRING},
      {"keyUsage that is an OCTET STRING",
       [](der::Certificate& c) {
         c.AfterPublicKey = Extensions({der::Extension("2.5.29.15", -1, der::OctetString({0x86}))});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"basicConstraints pathLen that is no INTEGER",
       [](der::Certificate& c) {
         // After cA, the one thing allowed to follow is the INTEGER pathLen, so the NULL is
         // refused.
         c.AfterPublicKey = Extensions({der::BasicConstraints(-1, der::Sequence({der::Boolean(0xFF), der::Null()}))});
       },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"basicConstraints that is no SEQUENCE",
       [](der::Certificate& c) { c.AfterPublicKey = Extensions({der::BasicConstraints(-1, der::Boolean(0xFF))}); },
       X509_ERR_UNEXPECTED_ELEMENT},
      {"an unknown extension's value is not read",
       [](der::Certificate& c) {
         // The two bytes are no complete DER element. They pass because the value of an
         // unrecognised extension is not opened.
         c.AfterPublicKey = Extensions({der::Extension("1.3.6.1.5.5.7.1.1", -1, {0xFF, 0xFF})});
       },
       X509_OK},
      {"version 1 with nothing after the key",
       [](der::Certificate& c) {
         c.Version = {};
         c.AfterPublicKey = {};
       },
       X509_OK},
  };
  for (const StructureCase& c : cases) {
    // Built anew for each case, so one edit cannot leak into the next.
    der::Certificate certificate;
    c.Change(certificate);
    EXPECT_EQ(Parse(certificate.Build()), c.Expected) << c.What;
  }
  // The contents are a proper TBS part, but the outermost tag is SET, which is refused first.
  EXPECT_EQ(Parse(der::Set({der::Certificate{}.Tbs()})), X509_ERR_UNEXPECTED_ELEMENT);
  const Bytes whole = der::Certificate{}.Build();
  // With the last byte cut off, the outer length promises one byte more than the input has.
  EXPECT_EQ(Parse(Bytes(whole.begin(), whole.end() - 1)), X509_ERR_TRUNCATED)
      << "the outer SEQUENCE must end within the bytes";
  EXPECT_EQ(Parse(der::Cat({whole, {0x00, 0x01}})), X509_OK) << "bytes after the certificate are not read";
  EXPECT_EQ(Parse({}), X509_ERR_TRUNCATED);
}

// Uses a different value in almost every field, so that a swapped or skipped field shows.
TEST_F(X509Parse, FillsTheRecordFieldByField) {
  der::Certificate built;
  // Leading zero bytes are not kept: 00 00 01 must come back as the single byte 01.
  built.Serial = der::Integer({0x00, 0x00, 0x01});
  // Five SETs that leave two attributes. The first gives the domain component. In the third, just
  // the common name counts, as the country is second in its SET. The two e-mail addresses go to
  // the Email field and not into the list. The last OID extends that of the common name by one arc
  // and is treated as unknown.
  built.Issuer =
      der::Sequence({der::Set({der::Sequence({der::Oid("0.9.2342.19200300.100.1.25"), der::Printable("example")})}),
                     der::Set({der::Sequence({der::Oid("1.2.840.113549.1.9.1"), der::Tlv(0x16, {'a', 0x00, 'b'})})}),
                     der::Set({der::Sequence({der::Oid("2.5.4.3"), der::Bmp("Root")}),
                               der::Sequence({der::Oid("2.5.4.6"), der::Printable("XX")})}),
                     der::Set({der::Sequence({der::Oid("1.2.840.113549.1.9.1"), der::Tlv(0x16, {'c', '@', 'd'})})}),
                     der::Set({der::Sequence({der::Oid("2.5.4.3.1"), der::Utf8("five arcs")})})});
  built.Subject = der::Name({{"2.5.4.6", "DE"},
                             {"2.5.4.7", "Town"},
                             {"2.5.4.8", "State"},
                             {"2.5.4.10", "Org"},
                             {"2.5.4.11", "Unit"},
                             {"2.5.4.12", "skipped"}});
  // The pathLen bytes 01 02 must be joined big-endian to 0x0102, which is 258.
  built.AfterPublicKey =
      Extensions({der::BasicConstraints(0xFF, der::Sequence({der::Boolean(0xFF), der::Integer({0x01, 0x02})})),
                  der::KeyUsage(1, {0x86})});
  const Bytes encoded = built.Build();
  X509Certificate* parsed = nullptr;
  // Has to be an ASSERT, since the record is dereferenced right after it.
  ASSERT_EQ(Parse(encoded, &parsed), X509_OK);
  const X509Certificate& c = *parsed;
  // The parser saw the copy in input_ and not encoded, so pointer comparisons must start from
  // here.
  const std::uint8_t* raw = input_.get();

  // The record keeps the encoded number, and 2 stands for version 3.
  EXPECT_EQ(c.Version, 2u);
  ASSERT_EQ(c.SerialLength, 1u);
  EXPECT_EQ(c.Serial[0], 0x01);
  EXPECT_EQ(c.TbsSignatureAlgorithm.Count, 7u);
  EXPECT_EQ(c.TbsSignatureAlgorithm.Arcs[6], 11u);

  ASSERT_EQ(c.Issuer.Count, 2u) << "one attribute per SET, unknown types skipped";
  EXPECT_EQ(c.Issuer.Attributes[0].Code, X509_ATTRIBUTE_DOMAIN_COMPONENT);
  EXPECT_STREQ(c.Issuer.Attributes[0].Value, "example");
  EXPECT_EQ(c.Issuer.Attributes[1].Code, X509_ATTRIBUTE_COMMON_NAME);
  EXPECT_STREQ(c.Issuer.Attributes[1].Value, "Root") << "a BMPString of ASCII reads as text";
  ASSERT_NE(c.Issuer.Email, nullptr);
  // The first address has a zero byte in the middle; it does not stop the parse, and the later one
  // replaces it.
  EXPECT_STREQ(c.Issuer.Email, "c@d") << "the last e-mail address wins";
  const std::uint32_t subjectCodes[] = {X509_ATTRIBUTE_COUNTRY, X509_ATTRIBUTE_LOCALITY,
                                        X509_ATTRIBUTE_STATE_OR_PROVINCE, X509_ATTRIBUTE_ORGANIZATION,
                                        X509_ATTRIBUTE_ORGANIZATIONAL_UNIT};
  ASSERT_EQ(c.Subject.Count, 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(c.Subject.Attributes[i].Code, subjectCodes[i]);
  EXPECT_STREQ(c.Subject.Attributes[4].Value, "Unit");
  // A Name without an e-mail attribute leaves the pointer null, so users of the record must check
  // it.
  EXPECT_EQ(c.Subject.Email, nullptr);
  // Name values are copies in the arena, never pointers into the certificate.
  EXPECT_TRUE(c.Subject.Attributes[0].Value < reinterpret_cast<const char*>(raw) ||
              c.Subject.Attributes[0].Value >= reinterpret_cast<const char*>(raw + encoded.size()));

  EXPECT_EQ(c.NotBefore, 1735689600u);  // 2025-01-01 00:00:00
  EXPECT_EQ(c.NotAfter, 2051222400u);   // 2035-01-01 00:00:00
  EXPECT_EQ(c.PublicKeyAlgorithm.Count, 7u);
  // The expected key is the content of the BIT STRING without its unused-bits octet: a 12-byte
  // SEQUENCE of two INTEGERs.
  const Bytes key = der::Sequence({der::Integer({0x00, 0xC3, 0x5A}), der::Integer({0x01, 0x00, 0x01})});
  ASSERT_EQ(c.PublicKeyLength, key.size());
  EXPECT_EQ(Bytes(c.PublicKey, c.PublicKey + c.PublicKeyLength), key);
  // Three bytes, because the unused-bits octet in front of the signature is not counted.
  EXPECT_EQ(c.SignatureLength, 3u);
  EXPECT_EQ(Bytes(c.Signature, c.Signature + 3), (Bytes{0x5A, 0xA5, 0x3C}));
  // The signature is not copied: it points at the last three bytes of the input, where
  // signatureValue ends the certificate.
  EXPECT_EQ(c.Signature, raw + encoded.size() - 3);

  EXPECT_EQ(c.ExtensionFlags, X509_EXT_BASIC_CONSTRAINTS | X509_EXT_PATH_LENGTH | X509_EXT_KEY_USAGE);
  // The content byte of the BOOLEAN is stored as it is, so TRUE reads 0xFF and must be tested
  // against zero, not against 1.
  EXPECT_EQ(c.IsCa, 0xFFu);
  EXPECT_EQ(c.PathLength, 0x0102u);
  // BIT STRING bit 0 is the top bit of the first octet but becomes bit 0 of the number. The octet
  // 0x86 is 1000 0110, so bits 0, 5 and 6 are set: 0x01 + 0x20 + 0x40 = 0x61.
  EXPECT_EQ(c.KeyUsage, 0x61u) << "digitalSignature, keyCertSign and cRLSign";

  EXPECT_EQ(c.Raw, raw);
  EXPECT_EQ(c.EncodedLength, encoded.size());
  const Bytes tbs = built.Tbs();
  // The offset is worked out from the end: the certificate less TBS, algorithm and signature
  // leaves the length of the outer SEQUENCE's own tag and length bytes.
  EXPECT_EQ(c.Tbs, raw + (encoded.size() - der::Cat({tbs, built.SignatureAlgorithm, built.Signature}).size()));
  EXPECT_EQ(c.TbsLength, tbs.size());
}

// Checks the decoded numbers together with the flags that say which of them were present, for one
// certificate per set of extensions.
TEST_F(X509Parse, ReadsExtensionValues) {
  struct Case {
    const char* What;
    Bytes Extensions;
    // Needed because zero is ambiguous in the other fields: a PathLength of 0 may be a stated
    // limit or a missing one, and the flag decides.
    std::uint32_t Flags;
    std::uint32_t IsCa;
    std::uint32_t PathLength;
    std::uint32_t KeyUsage;
  };
  // The keyUsage numbers follow from reversing the bits of each octet, first octet lowest. 80 80
  // sets bits 0 and 8, giving 0x101. From 01 02 04 08 FF come 0x80, 0x4000, 0x200000 and
  // 0x10000000, together 0x10204080, and the fifth octet is dropped. A long pathLen instead loses
  // its leading byte: 01 02 03 04 05 becomes 0x02030405. The extra arc in 2.5.29.15.9 does not
  // stop it from being read as keyUsage, unlike the longer OID in a Name.
  const Case cases[] = {
      {"none", der::Sequence({}), 0, 0, 0, 0},
      {"empty basicConstraints", der::Sequence({der::BasicConstraints(-1, der::Sequence({}))}),
       X509_EXT_BASIC_CONSTRAINTS, 0, 0, 0},
      {"cA FALSE spelled out", der::Sequence({der::BasicConstraints(-1, der::Sequence({der::Boolean(0x00)}))}),
       X509_EXT_BASIC_CONSTRAINTS, 0, 0, 0},
      {"pathLen alone", der::Sequence({der::BasicConstraints(-1, der::Sequence({der::Integer({0x05})}))}),
       X509_EXT_BASIC_CONSTRAINTS | X509_EXT_PATH_LENGTH, 0, 5, 0},
      {"pathLen of five bytes keeps 32 bits",
       der::Sequence({der::BasicConstraints(-1, der::Sequence({der::Integer({0x01, 0x02, 0x03, 0x04, 0x05})}))}),
       X509_EXT_BASIC_CONSTRAINTS | X509_EXT_PATH_LENGTH, 0, 0x02030405, 0},
      {"keyUsage of nine bits", der::Sequence({der::KeyUsage(7, {0x80, 0x80})}), X509_EXT_KEY_USAGE, 0, 0, 0x101},
      {"keyUsage of five octets keeps four", der::Sequence({der::KeyUsage(0, {0x01, 0x02, 0x04, 0x08, 0xFF})}),
       X509_EXT_KEY_USAGE, 0, 0, 0x10204080},
      {"keyUsage of no bits", der::Sequence({der::KeyUsage(0, {})}), X509_EXT_KEY_USAGE, 0, 0, 0},
      {"keyUsage under a longer OID", der::Sequence({der::Extension("2.5.29.15.9", -1, der::BitString(0, {0x80}))}),
       X509_EXT_KEY_USAGE, 0, 0, 0x1},
  };
  for (const Case& c : cases) {
    der::Certificate built;
    // Replaces the fixture's own extensions, so the flags come from this case alone.
    built.AfterPublicKey = der::Explicit(3, c.Extensions);
    const X509Certificate parsed = Parsed(built);
    EXPECT_EQ(parsed.ExtensionFlags, c.Flags) << c.What;
    EXPECT_EQ(parsed.IsCa, c.IsCa) << c.What;
    EXPECT_EQ(parsed.PathLength, c.PathLength) << c.What;
    EXPECT_EQ(parsed.KeyUsage, c.KeyUsage) << c.What;
  }
}

// Times become seconds since 1970 in 32 bits. Dates outside that range are not refused but held at
// the nearest end, 0 or 0xFFFFFFFF.
TEST(X509ReadTime, ReadsTheCalendarAndRefusesWhatIsNoDate) {
  struct Case {
    const char* Text;
    std::uint32_t Tag;
    X509Status Expected;
    // The default serves the refused cases, where this value is not compared.
    std::uint32_t Seconds = 0;
  };
  // Two-digit years up to 49 belong to 20xx and from 50 on to 19xx. Days are accepted up to 31
  // whatever the month: February 30th 2025 lies 31 + 29 = 60 days after January 1st, and
  // 1735689600 + 60 * 86400 = 1740873600, which is March 2nd. Second 60 is accepted and rolls into
  // the next minute, while 61 is refused. In a GeneralizedTime the fraction is ignored, so .999
  // does not round up.
  const Case cases[] = {
      {"700101000000Z", DER_TAG_UTC_TIME, X509_OK, 0},
      {"490101000000Z", DER_TAG_UTC_TIME, X509_OK, 2493072000u},  // 2049
      {"500101000000Z", DER_TAG_UTC_TIME, X509_OK, 0},            // 1950
      {"991231235959Z", DER_TAG_UTC_TIME, X509_OK, 946684799u},
      {"000229120000Z", DER_TAG_UTC_TIME, X509_OK, 951825600u},       // a leap day of 2000
      {"250230000000Z", DER_TAG_UTC_TIME, X509_OK, 1740873600u},      // February 30th reads as March 2nd
      {"250101235960Z", DER_TAG_UTC_TIME, X509_OK, 1735775999u + 1},  // a leap second
      {"25 1 1000000Z", DER_TAG_UTC_TIME, X509_OK, 1735689600u},      // blanks lead a field
      {"2501x1000000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},             // "x1" reads as day 0
      {"250132000000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"250101240000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"250101006000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"250101000061Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"25010100000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"2501010000000Z", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"250101000000+", DER_TAG_UTC_TIME, X509_ERR_TIME},
      {"20250101000000Z", DER_TAG_GENERALIZED_TIME, X509_OK, 1735689600u},
      {"20250101000000.999Z", DER_TAG_GENERALIZED_TIME, X509_OK, 1735689600u},
      {"19691231235959Z", DER_TAG_GENERALIZED_TIME, X509_OK, 0},
      {"21060207062815Z", DER_TAG_GENERALIZED_TIME, X509_OK, 0xFFFFFFFFu},  // the last second 32 bits hold
      {"21060207062816Z", DER_TAG_GENERALIZED_TIME, X509_OK, 0xFFFFFFFFu},
      {"99991231235959Z", DER_TAG_GENERALIZED_TIME, X509_OK, 0xFFFFFFFFu},  // RFC 5280's "no expiry"
      {"2025010100000Z", DER_TAG_GENERALIZED_TIME, X509_OK, 1735689600u},   // 14: the 'Z' ends the seconds
      {"202501010000Z", DER_TAG_GENERALIZED_TIME, X509_ERR_TIME},           // 13: no seconds to read
      {"Z", DER_TAG_GENERALIZED_TIME, X509_ERR_TIME},
      {"", DER_TAG_GENERALIZED_TIME, X509_ERR_TIME},
      {"20250101000000", DER_TAG_GENERALIZED_TIME, X509_ERR_TIME},
      {"250101000000Z", DER_TAG_OCTET_STRING, X509_ERR_TIME},
  };
  for (const Case& c : cases) {
    // The content alone, in a buffer of its size, so the reader cannot look past it unnoticed.
    const std::size_t length = std::strlen(c.Text);
    auto content = std::make_unique<std::uint8_t[]>(length + 1);
    std::memcpy(content.get(), c.Text, length);
    // A start value that no case expects, so a reader that reports X509_OK without storing a
    // result is caught.
    std::uint32_t seconds = 12345;
    EXPECT_EQ(X509ReadTime(content.get(), length, c.Tag, &seconds), c.Expected) << c.Text;
    if (c.Expected == X509_OK) {
      EXPECT_EQ(seconds, c.Seconds) << c.Text;
    }
  }
}

// Each time is read by its own tag, so the two forms may be mixed in one certificate. Both spell
// the start of 2049 here and must give the same number.
TEST_F(X509Parse, ValidityTimesAreReadInOrder) {
  der::Certificate built;
  built.Validity = der::Sequence({der::Generalized("20490101000000Z"), der::Utc("490101000000Z")});
  const X509Certificate parsed = Parsed(built);
  EXPECT_EQ(parsed.NotBefore, 2493072000u);
  EXPECT_EQ(parsed.NotAfter, 2493072000u);
}

// Calls X509ReadCertificate directly, because the fixture's Parse resets the arena and would undo
// the filling.
TEST_F(X509Parse, AnExhaustedArenaRefusesTheCertificate) {
  const Bytes encoded = der::Certificate{}.Build();
  X509Certificate* parsed = nullptr;
  EXPECT_EQ(X509ReadCertificate(nullptr, encoded.data(), encoded.size(), &parsed), X509_ERR_ARENA);

  // Leave room for the record but not for the first name value behind it.
  ParseArenaReset(arena_);
  // The free gap between the top of the allocated data and the lowest descriptor. It is computed
  // anew at each call, since allocations narrow it.
  const auto room = [&] {
    return static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(arena_->LowestDescriptor) - arena_->HighWater);
  };
  // What the record will take: its size rounded up to whole units, so one byte past a multiple
  // costs a full further unit, plus one descriptor.
  const std::size_t recordRoom =
      (sizeof(X509Certificate) + PARSE_ARENA_UNIT - 1) / PARSE_ARENA_UNIT * PARSE_ARENA_UNIT +
      sizeof(ParseArenaDescriptor);
  // Each one-byte allocation costs a unit and a descriptor. The loop goes on while a further one
  // would still leave recordRoom, so it ends with room for the record but for no second block,
  // however small.
  while (room() >= recordRoom + PARSE_ARENA_UNIT + sizeof(ParseArenaDescriptor))
    ASSERT_NE(ParseArenaAlloc(arena_, 1), nullptr);
  // Guards the meaning of the test: with less room the record itself would fail with the same
  // status, and the name values would not be reached.
  ASSERT_GE(room(), recordRoom);
  EXPECT_EQ(X509ReadCertificate(arena_, encoded.data(), encoded.size(), &parsed), X509_ERR_ARENA);
  // The pointer was null before both calls and must still be, so a half-filled record is not
  // handed out on failure.
  EXPECT_EQ(parsed, nullptr);
}

}  // namespace
}  // namespace auth
