// Builds DER elements and X.509 certificates for tests, element by element, so a fixture
// shows exactly the encoding it tests. Lengths are written in their shortest definite form
// unless a test spells the header out itself. The builder calls none of the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace der {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Length(std::size_t length);
Bytes Tlv(std::uint8_t identifier, const Bytes& content);

Bytes Sequence(std::initializer_list<Bytes> parts);
Bytes Set(std::initializer_list<Bytes> parts);
Bytes Integer(const Bytes& content);
Bytes Boolean(std::uint8_t value);  // the content byte as given, so a test can write 0x01
Bytes Null();
Bytes Oid(const std::string& dotted);
Bytes BitString(std::uint8_t unusedBits, const Bytes& bits);
Bytes OctetString(const Bytes& content);
Bytes Utf8(const std::string& text);
Bytes Printable(const std::string& text);
Bytes Bmp(const std::string& ascii);  // UTF-16BE of ASCII text
Bytes Utc(const std::string& text);
Bytes Generalized(const std::string& text);
Bytes Explicit(unsigned tag, const Bytes& content);  // context-specific, constructed
Bytes Implicit(unsigned tag, const Bytes& content);  // context-specific, primitive

Bytes AlgorithmId(const std::string& oid);  // with NULL parameters
// A Name of one AttributeTypeAndValue per SET, each value a UTF8String.
Bytes Name(const std::vector<std::pair<std::string, std::string>>& attributes);
// An Extension; `critical` < 0 leaves the BOOLEAN out, otherwise it is its content byte.
Bytes Extension(const std::string& oid, int critical, const Bytes& value);
Bytes BasicConstraints(int critical, const Bytes& content);
Bytes KeyUsage(std::uint8_t unusedBits, const Bytes& bits);

// A certificate made of parts a test may replace one at a time; an empty part is left out.
struct Certificate {
  Bytes Version = Explicit(0, Integer({0x02}));
  Bytes Serial = Integer({0x01, 0x7F});
  Bytes TbsAlgorithm = AlgorithmId("1.2.840.113549.1.1.11");
  Bytes Issuer = Name({{"2.5.4.6", "US"}, {"2.5.4.3", "Test Root"}});
  Bytes Validity = Sequence({Utc("250101000000Z"), Utc("350101000000Z")});
  Bytes Subject = Name({{"2.5.4.10", "Test Org"}, {"2.5.4.3", "Test Key"}});
  Bytes PublicKeyInfo =
      Sequence({AlgorithmId("1.2.840.113549.1.1.1"),
                BitString(0, Sequence({Integer({0x00, 0xC3, 0x5A}), Integer({0x01, 0x00, 0x01})}))});
  Bytes AfterPublicKey =
      Explicit(3, Sequence({BasicConstraints(0xFF, Sequence({Boolean(0xFF)})), KeyUsage(1, {0x86})}));
  Bytes TbsTail = {};  // behind AfterPublicKey, inside TBSCertificate
  Bytes SignatureAlgorithm = AlgorithmId("1.2.840.113549.1.1.11");
  Bytes Signature = BitString(0, {0x5A, 0xA5, 0x3C});
  Bytes Tail = {};  // behind signatureValue, inside the outer SEQUENCE

  Bytes Tbs() const;
  Bytes Build() const;
};

}  // namespace der
