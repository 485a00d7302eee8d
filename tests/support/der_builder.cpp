/*
 * Encodes DER bottom up: each helper returns a complete element as bytes, and the constructed ones
 * join their parts with Cat and wrap them through Tlv, which derives the length from the finished
 * content. Certificate strings its stored parts together the same way, so replacing one part
 * changes the enclosing lengths too.
 */
#include "tests/support/der_builder.h"

#include <sstream>
#include <stdexcept>

namespace der {
namespace {

// Seven bits per byte, highest group first, with the top bit set on all but the last: 840 = 6 *
// 128 + 72 becomes 86 48. Zero still yields one byte.
Bytes Base128(std::uint64_t value) {
  Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
  for (value >>= 7; value != 0; value >>= 7)
    out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

Bytes Text(std::uint8_t tag, const std::string& text) { return Tlv(tag, Bytes(text.begin(), text.end())); }

}  // namespace

// An empty part adds nothing, which is how optional elements drop out.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Stripping bytes until the value is zero leaves no leading zero octet: 300 becomes 82 01 2C.
Bytes Length(std::size_t length) {
  if (length < 0x80) return {static_cast<std::uint8_t>(length)};
  Bytes octets;
  for (; length != 0; length >>= 8) octets.insert(octets.begin(), static_cast<std::uint8_t>(length));
  octets.insert(octets.begin(), static_cast<std::uint8_t>(0x80 | octets.size()));
  return octets;
}

Bytes Tlv(std::uint8_t identifier, const Bytes& content) {
  return Cat({{identifier}, Length(content.size()), content});
}

Bytes Sequence(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
// The content is written as given, so the caller adds the leading 0x00 that keeps a positive
// number with its top bit set from reading as negative.
Bytes Integer(const Bytes& content) { return Tlv(0x02, content); }
Bytes Boolean(std::uint8_t value) { return Tlv(0x01, {value}); }
Bytes Null() { return {0x05, 0x00}; }
Bytes BitString(std::uint8_t unusedBits, const Bytes& bits) { return Tlv(0x03, Cat({{unusedBits}, bits})); }
Bytes OctetString(const Bytes& content) { return Tlv(0x04, content); }
Bytes Utf8(const std::string& text) { return Text(0x0C, text); }
Bytes Printable(const std::string& text) { return Text(0x13, text); }
Bytes Utc(const std::string& text) { return Text(0x17, text); }
Bytes Generalized(const std::string& text) { return Text(0x18, text); }
// The tag shares one byte with the class bits, so it must stay below 31; 3 gives A3.
Bytes Explicit(unsigned tag, const Bytes& content) { return Tlv(static_cast<std::uint8_t>(0xA0 | tag), content); }
Bytes Implicit(unsigned tag, const Bytes& content) { return Tlv(static_cast<std::uint8_t>(0x80 | tag), content); }

Bytes Bmp(const std::string& ascii) {
  Bytes content;
  for (char c : ascii) content.insert(content.end(), {0x00, static_cast<std::uint8_t>(c)});
  return Tlv(0x1E, content);
}

Bytes Oid(const std::string& dotted) {
  std::vector<std::uint64_t> arcs;
  std::istringstream in(dotted);
  for (std::string arc; std::getline(in, arc, '.');) arcs.push_back(std::stoull(arc));
  if (arcs.size() < 2) throw std::invalid_argument("an OID has two arcs at least: " + dotted);
  Bytes content = Base128(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) {
    const Bytes sub = Base128(arcs[i]);
    content.insert(content.end(), sub.begin(), sub.end());
  }
  return Tlv(0x06, content);
}

Bytes AlgorithmId(const std::string& oid) { return Sequence({Oid(oid), Null()}); }

Bytes Name(const std::vector<std::pair<std::string, std::string>>& attributes) {
  Bytes content;
  for (const auto& [type, value] : attributes) {
    const Bytes set = Set({Sequence({Oid(type), Utf8(value)})});
    content.insert(content.end(), set.begin(), set.end());
  }
  return Tlv(0x30, content);
}

Bytes Extension(const std::string& oid, int critical, const Bytes& value) {
  return Sequence(
      {Oid(oid), critical < 0 ? Bytes{} : Boolean(static_cast<std::uint8_t>(critical)), OctetString(value)});
}

Bytes BasicConstraints(int critical, const Bytes& content) { return Extension("2.5.29.19", critical, content); }
// Bits count from the top, so 0x86 with 1 unused bit sets bits 0, 5 and 6: digitalSignature,
// keyCertSign and cRLSign.
Bytes KeyUsage(std::uint8_t unusedBits, const Bytes& bits) {
  return Extension("2.5.29.15", 0xFF, BitString(unusedBits, bits));
}

Bytes Certificate::Tbs() const {
  return Sequence({Version, Serial, TbsAlgorithm, Issuer, Validity, Subject, PublicKeyInfo, AfterPublicKey, TbsTail});
}

// Signature is taken as stored, not computed; a test that needs one that verifies must sign Tbs()
// after its last change to those parts.
Bytes Certificate::Build() const { return Sequence({Tbs(), SignatureAlgorithm, Signature, Tail}); }

}  // namespace der
