/*
 * Feeds hand-written and builder-made byte strings to the DER reading functions and checks status,
 * decoded fields and the pointer to whatever follows. The tests climb from a single header, to
 * object identifier content, to an identifier element, to an AlgorithmIdentifier. Outputs are
 * compared on success only, so the tables leave them unspecified for refused input. Dotted turns
 * decoded arcs into text so that a mismatch is readable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/der_builder.h"
#include "varstore/auth/der_reader.h"

namespace auth {
namespace {

using der::Bytes;

// HeaderBytes is the distance from the identifier octet to the content. Its default of 2 fits one
// identifier octet and one length octet; a refused case can leave out everything after Expected.
struct ElementCase {
  const char* What;
  Bytes Input;
  X509Status Expected;
  std::uint32_t Tag = 0;
  std::uint32_t Length = 0;
  std::size_t HeaderBytes = 2;
  std::uint8_t Class = DER_CLASS_UNIVERSAL;
};

TEST(DerReadElement, ReadsHeadersWithinTheSpanGiven) {
  // Lengths are traced by hand. 0x81 0x80 is one length octet with value 128, so the header is 3
  // bytes. The high tag 0x9F 0x81 0x01 joins seven bits per octet: 1 * 128 + 1 = 0x81, and with
  // its length octet the header is 4 bytes.
  const ElementCase cases[] = {
      {"empty span", {}, X509_ERR_TRUNCATED},
      {"identifier alone", {0x04}, X509_ERR_TRUNCATED},
      {"short form", {0x04, 0x02, 0xAA, 0xBB}, X509_OK, 4, 2},
      {"0x81 with one octet", der::Cat({{0x04, 0x81, 0x80}, Bytes(0x80, 0x11)}), X509_OK, 4, 0x80, 3},
      {"0x84 with four octets", der::Cat({{0x04, 0x84, 0x00, 0x00, 0x00, 0x03}, {1, 2, 3}}), X509_OK, 4, 3, 6},
      {"0x84 with three octets left", {0x04, 0x84, 0x00, 0x00, 0x00}, X509_ERR_TRUNCATED},
      {"0x85: five length octets", {0x04, 0x85, 0, 0, 0, 0, 1, 0xAA}, X509_ERR_LENGTH_FORM},
      {"0xFF", {0x04, 0xFF, 0x01, 0xAA}, X509_ERR_LENGTH_FORM},
      {"0x80 indefinite reads as 0", {0x30, 0x80, 0x02, 0x01, 0x00}, X509_OK, 16, 0},
      {"content one byte beyond", {0x04, 0x03, 0xAA, 0xBB}, X509_ERR_TRUNCATED},
      {"length near 2^32", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, X509_ERR_TRUNCATED},
      {"high tag number", {0x9F, 0x81, 0x01, 0x00}, X509_OK, 0x81, 0, 4, DER_CLASS_CONTEXT},
      {"high tag cut off", {0x1F, 0x81}, X509_ERR_TRUNCATED},
      {"BOOLEAN TRUE", {0x01, 0x01, 0xFF}, X509_OK, 1, 1},
      {"BOOLEAN FALSE", {0x01, 0x01, 0x00}, X509_OK, 1, 1},
      {"BOOLEAN 0x01", {0x01, 0x01, 0x01}, X509_ERR_BOOLEAN},
      {"BOOLEAN of two bytes", {0x01, 0x02, 0xFF, 0xFF}, X509_ERR_BOOLEAN},
      {"BOOLEAN empty", {0x01, 0x00}, X509_ERR_BOOLEAN},
      {"context tag 1 is no BOOLEAN", {0x81, 0x02, 0x01, 0x02}, X509_OK, 1, 2, 2, DER_CLASS_CONTEXT},
  };
  for (const ElementCase& c : cases) {
    // The span is a copy of exactly the input, so the sanitizer build catches a read past it.
    std::vector<std::uint8_t> span(c.Input);
    DerElement element{};
    EXPECT_EQ(DerReadElement(span.data(), span.size(), &element), c.Expected) << c.What;
    if (c.Expected != X509_OK) continue;
    EXPECT_EQ(element.Identifier, span[0]) << c.What;
    EXPECT_EQ(element.Class, c.Class) << c.What;
    EXPECT_EQ(element.Tag, c.Tag) << c.What;
    EXPECT_EQ(element.Length, c.Length) << c.What;
    // Content points into the caller's buffer, so an element is usable only as long as that buffer
    // lives.
    EXPECT_EQ(element.Content, span.data() + c.HeaderBytes) << c.What;
  }
}

// An OID with Count 0 gives the empty string, which is what the "empty" case below expects.
std::string Dotted(const DerOid& oid) {
  std::string out;
  for (std::uint32_t i = 0; i < oid.Count; ++i) out += (i ? "." : "") + std::to_string(oid.Arcs[i]);
  return out;
}

TEST(DerDecodeOid, DecodesArcsAndRefusesMoreThanTwenty) {
  struct Case {
    const char* What;
    Bytes Content;
    X509Status Expected;
    std::string Arcs;
  };
  // Dropping exactly two bytes assumes a one-octet length, so the content must stay below 128
  // bytes. The longest one here, 21 arcs, takes 20 bytes, because the first two arcs share an
  // octet.
  const auto contentOf = [](const std::string& dotted) {
    const Bytes tlv = der::Oid(dotted);
    return Bytes(tlv.begin() + 2, tlv.end());
  };
  std::string twenty = "1.2";
  for (int i = 3; i <= 20; ++i) twenty += "." + std::to_string(i);
  // The first subidentifier carries two arcs: 120 - 80 = 40 gives 2.40, while 39 stays below 40
  // and gives 0.39. In the last case 0x90 contributes 16 * 2^28 = 2^32, which falls out of 32 bits
  // and leaves 1.
  const Case cases[] = {
      {"rsaEncryption", contentOf("1.2.840.113549.1.1.1"), X509_OK, "1.2.840.113549.1.1.1"},
      {"first subidentifier 120", {0x78}, X509_OK, "2.40"},
      {"first subidentifier 80", {0x50}, X509_OK, "2.0"},
      {"first subidentifier 39", {0x27}, X509_OK, "0.39"},
      {"empty", {}, X509_OK, ""},
      {"20 arcs", contentOf(twenty), X509_OK, twenty},
      {"21 arcs", contentOf(twenty + ".21"), X509_ERR_OID, ""},
      {"cut-off subidentifier", {0x2A, 0x86}, X509_ERR_OID, ""},
      {"arc above 32 bits keeps its low bits", {0x2A, 0x90, 0x80, 0x80, 0x80, 0x01}, X509_OK, "1.2.1"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> span(c.Content);
    DerOid oid{};
    EXPECT_EQ(DerDecodeOid(span.data(), span.size(), &oid), c.Expected) << c.What;
    if (c.Expected == X509_OK) {
      EXPECT_EQ(Dotted(oid), c.Arcs) << c.What;
    }
  }
}

TEST(DerReadOid, WantsAUniversalObjectIdentifierWithContent) {
  struct Case {
    Bytes Input;
    X509Status Expected;
  };
  const Case cases[] = {
      {der::Oid("2.5.4.3"), X509_OK},
      {{0x06, 0x00}, X509_ERR_OID},
      {{0x86, 0x03, 0x55, 0x04, 0x03}, X509_ERR_UNEXPECTED_ELEMENT},  // context tag 6
      {der::OctetString({0x55, 0x04, 0x03}), X509_ERR_UNEXPECTED_ELEMENT},
  };
  for (const Case& c : cases) {
    DerElement element{};
    // The header itself must read cleanly, so a refusal below comes from DerReadOid and not from
    // the element reader.
    ASSERT_EQ(DerReadElement(c.Input.data(), c.Input.size(), &element), X509_OK);
    DerOid oid{};
    const std::uint8_t* next = nullptr;
    EXPECT_EQ(DerReadOid(&element, &oid, &next), c.Expected) << testing::PrintToString(c.Input);
    if (c.Expected == X509_OK) {
      EXPECT_EQ(next, c.Input.data() + c.Input.size());
    }
  }
}

TEST(DerReadAlgorithm, ReadsTheOidAndStepsOverTheParameters) {
  // The 0xEE after the SEQUENCE marks where next has to stop. The parameters are an OID too, so a
  // reader that took the last OID instead of the first would be noticed.
  const Bytes withParameters =
      der::Cat({der::Sequence({der::Oid("1.2.840.10045.2.1"), der::Oid("1.2.840.10045.3.1.7")}), {0xEE}});
  DerOid oid{};
  const std::uint8_t* next = nullptr;
  ASSERT_EQ(DerReadAlgorithm(withParameters.data(), withParameters.size(), &oid, &next), X509_OK);
  EXPECT_EQ(Dotted(oid), "1.2.840.10045.2.1");
  EXPECT_EQ(next, withParameters.data() + withParameters.size() - 1);

  // A wrong outer tag, a wrong first member and a missing OID.
  const Bytes refused[] = {der::Set({der::Oid("1.2.3")}), der::Sequence({der::Null(), der::Oid("1.2.3")}),
                           der::Sequence({})};
  for (const Bytes& input : refused) {
    // Only the sign is checked: failures are negative, and which one is reported is left open
    // here.
    EXPECT_LT(DerReadAlgorithm(input.data(), input.size(), &oid, &next), 0) << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace auth
