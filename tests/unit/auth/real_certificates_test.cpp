// Certificates no one here wrote: the published Secure Boot certificates, each compared
// field by field with what `openssl x509 -text` prints for it, and the CA certificates of
// Debian's ca-certificates package, each of which must parse or be named below with the
// rule that refuses it.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/der_builder.h"
#include "tests/support/signature_list_builder.h"
#include "varstore/auth/parse_arena.h"
#include "varstore/auth/x509_certificate.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using der::Bytes;

// Initialized before main runs, so fixture::SecureBootData() has to work that early.
const fs::path CERTS = fixture::SecureBootData() / "certs";
const fs::path CA_BUNDLE = "/usr/share/ca-certificates/mozilla";

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is not passed on, so a caller has to judge success by the text.
std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> chunk;
  // fread may return less than a full chunk; only the n bytes it delivered are appended, and 0
  // ends the loop.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0;) out.append(chunk.data(), n);
  return out;
}

// Owns the heap block that a ParseArena lives in. Records parsed into the arena are valid until
// the next reset, and at the latest until this object is destroyed.
class Arena {
 public:
  Arena() : arena_(ParseArenaInit(block_->data(), block_->size())) {}
  ParseArena* get() { return arena_; }

 private:
  // Must stay declared before arena_: members are initialized in declaration order, and the
  // constructor sets up the arena inside this block.
  std::unique_ptr<std::array<std::uint8_t, PARSE_ARENA_SIZE>> block_ =
      std::make_unique<std::array<std::uint8_t, PARSE_ARENA_SIZE>>();
  ParseArena* arena_;
};

// --- What `openssl x509 -text` prints, read back into the record's terms. ---

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strips spaces only, and gives an empty string for a line with nothing but spaces.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A line that is empty or all spaces yields npos, which matches no real depth and so ends an
// indented block.
std::size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

// The hex bytes printed as "aa:bb:..." on the lines after `heading`, as deep as the first.
Bytes HexBlock(const std::vector<std::string>& lines, const std::string& heading) {
  Bytes out;
  // The whole trimmed line must equal the heading. A heading with a value on its own line is
  // therefore not found, and the result is empty.
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Trim(l) == heading; });
  if (at == lines.end() || at + 1 == lines.end()) return out;
  // The first line below the heading sets the depth; the block ends at the first line indented
  // differently, which is where the next heading begins.
  const std::size_t depth = Indent(*(at + 1));
  for (auto line = at + 1; line != lines.end() && Indent(*line) == depth; ++line) {
    std::istringstream in(Trim(*line));
    for (std::string byte; std::getline(in, byte, ':');) {
      // std::stoul throws on an empty string, so empty pieces between colons are skipped.
      if (!byte.empty()) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
  }
  return out;
}

// "C=US" lines of a multi-line Name, as (code, value); types the record does not keep are
// left out, emailAddress goes to `email`.
std::vector<std::pair<std::uint32_t, std::string>> NameLines(const std::vector<std::string>& lines,
                                                             const std::string& heading, std::string* email) {
  // Only these short names are compared. Any other type openssl prints is dropped from the
  // expected list, so the record need not hold it.
  static const std::map<std::string, std::uint32_t> codes = {{"DC", X509_ATTRIBUTE_DOMAIN_COMPONENT},
                                                             {"CN", X509_ATTRIBUTE_COMMON_NAME},
                                                             {"C", X509_ATTRIBUTE_COUNTRY},
                                                             {"L", X509_ATTRIBUTE_LOCALITY},
                                                             {"ST", X509_ATTRIBUTE_STATE_OR_PROVINCE},
                                                             {"O", X509_ATTRIBUTE_ORGANIZATION},
                                                             {"OU", X509_ATTRIBUTE_ORGANIZATIONAL_UNIT}};
  std::vector<std::pair<std::uint32_t, std::string>> out;
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Trim(l) == heading; });
  if (at == lines.end() || at + 1 == lines.end()) return out;
  const std::size_t depth = Indent(*(at + 1));
  for (auto line = at + 1; line != lines.end() && Indent(*line) == depth; ++line) {
    const std::string attribute = Trim(*line);
    const std::string type = attribute.substr(0, attribute.find('='));
    // Splitting at the first '=' keeps any further '=' as part of the value.
    const std::string value = attribute.substr(attribute.find('=') + 1);
    // emailAddress has no code in the map, so it reaches only the separate output. If it occurs
    // twice, the later value wins.
    if (type == "emailAddress") *email = value;
    if (codes.count(type) != 0) out.emplace_back(codes.at(type), value);
  }
  return out;
}

// Finds the first occurrence of the label and returns the trimmed rest of that line. A missing
// label and a label with nothing behind it both give an empty string, and callers use that as "not
// on this line".
std::string After(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "";
  const auto end = text.find('\n', at);
  return Trim(text.substr(at + label.size(), end - at - label.size()));
}

std::uint32_t Seconds(const std::string& printed) {
  std::tm tm{};
  EXPECT_NE(strptime(printed.c_str(), "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << printed;
  // timegm reads the fields as UTC, matching the printed GMT; mktime would shift them by the local
  // zone. The cast to 32 bits leaves dates up to early February 2106 unchanged.
  return static_cast<std::uint32_t>(timegm(&tm));
}

std::string Dotted(const DerOid& oid) {
  std::string out;
  for (std::uint32_t i = 0; i < oid.Count; ++i) out += (i ? "." : "") + std::to_string(oid.Arcs[i]);
  return out;
}

std::string AlgorithmOid(const std::string& name) {
  static const std::map<std::string, std::string> oids = {{"rsaEncryption", "1.2.840.113549.1.1.1"},
                                                          {"sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},
                                                          {"sha256WithRSAEncryption", "1.2.840.113549.1.1.11"},
                                                          {"sha384WithRSAEncryption", "1.2.840.113549.1.1.12"},
                                                          {"sha512WithRSAEncryption", "1.2.840.113549.1.1.13"}};
  // An unlisted name becomes a string no dotted OID can equal, so the comparison fails and shows
  // the name.
  return oids.count(name) != 0 ? oids.at(name) : "unknown algorithm " + name;
}

// Both overloads write "code=value;" for each attribute in order, so the printed name and the
// parsed one can be compared as plain strings, including the order of attributes.
std::string Text(const std::vector<std::pair<std::uint32_t, std::string>>& attributes) {
  std::string out;
  for (const auto& [code, value] : attributes) out += std::to_string(code) + "=" + value + ";";
  return out;
}

std::string Text(const X509Name& name) {
  std::string out;
  for (std::uint32_t i = 0; i < name.Count; ++i) {
    out += std::to_string(name.Attributes[i].Code) + "=" + name.Attributes[i].Value + ";";
  }
  return out;
}

// The array index is the bit number of the KeyUsage extension, so the order of the names matters.
// "Digital Signature, Certificate Sign, CRL Sign" sets bits 0, 5 and 6, which is 0x61.
std::uint32_t KeyUsageBits(const std::string& printed) {
  static const char* const names[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                      "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                      "CRL Sign",          "Encipher Only",   "Decipher Only"};
  std::uint32_t bits = 0;
  for (std::uint32_t bit = 0; bit < 9; ++bit) {
    if (printed.find(names[bit]) != std::string::npos) bits |= 1u << bit;
  }
  return bits;
}

// Compares the record with `openssl x509 -text` of `file` (DER or PEM): every field the
// text shows. Name values are compared where openssl prints the stored bytes unchanged
// (ASCII); the public key where it is RSA, whose printed modulus and exponent rebuild it.
void ExpectWhatOpensslPrints(const X509Certificate* c, const fs::path& file, const char* form) {
  // sep_multiline puts each name attribute on its own line and sname prints short type names;
  // NameLines depends on both. The quotes keep a path with spaces in one piece for the shell.
  const std::string text =
      RunCommand(std::string("openssl x509 -noout -text -nameopt sep_multiline,sname,utf8 -inform ") + form +
                 " -in '" + file.string() + "'");
  // A failed ASSERT leaves only this function, so the calling test carries on with its own checks.
  ASSERT_NE(text.find("Certificate:"), std::string::npos) << "openssl printed nothing";
  const std::vector<std::string> lines = Lines(text);

  // The record keeps the encoded version, which is one less than the usual number: 2 is expected
  // as "3 (0x2)".
  EXPECT_EQ(After(text, "Version: "), std::to_string(c->Version + 1) + " (0x" + std::to_string(c->Version) + ")");
  const std::string serial = After(text, "Serial Number:");
  // A long serial is printed as hex on the lines below the heading. For a short one this stays
  // empty and the loop below fills it from the number: 1234 is 0x4D2, giving the bytes 04 D2.
  Bytes printedSerial = HexBlock(lines, "Serial Number:");
  if (!serial.empty()) {
    // A small serial is printed on the heading's line: "Serial Number: 1234 (0x4d2)".
    for (unsigned long long v = std::stoull(serial); v != 0; v >>= 8)
      printedSerial.insert(printedSerial.begin(), v & 0xFF);
  }
  EXPECT_EQ(Bytes(c->Serial, c->Serial + c->SerialLength), printedSerial);
  // The algorithm is stated twice in a certificate, inside and outside the signed part, and the
  // two must agree.
  EXPECT_EQ(Dotted(c->SignatureAlgorithm), Dotted(c->TbsSignatureAlgorithm));
  std::string issuerEmail;
  std::string subjectEmail;
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above the
  // limit. An empty string passes, so a name without any kept attribute is still compared.
  const auto ascii = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char ch) { return ch > 0 && ch < 0x7F; });
  };
  const std::string issuer = Text(NameLines(lines, "Issuer:", &issuerEmail));
  const std::string subject = Text(NameLines(lines, "Subject:", &subjectEmail));
  if (ascii(issuer)) {
    EXPECT_EQ(Text(c->Issuer), issuer);
  }
  if (ascii(subject)) {
    EXPECT_EQ(Text(c->Subject), subject);
  }
  // A null Email stands for "no such attribute" and is compared as the empty string that NameLines
  // leaves in that case.
  EXPECT_EQ(c->Issuer.Email != nullptr ? c->Issuer.Email : "", issuerEmail);
  EXPECT_EQ(c->Subject.Email != nullptr ? c->Subject.Email : "", subjectEmail);
  EXPECT_EQ(c->NotBefore, Seconds(After(text, "Not Before: ")));
  EXPECT_EQ(c->NotAfter, Seconds(After(text, "Not After : ")));

  if (After(text, "Public Key Algorithm: ") == "rsaEncryption") {
    EXPECT_EQ(Dotted(c->PublicKeyAlgorithm), AlgorithmOid("rsaEncryption"));
    // subjectPublicKey holds RSAPublicKey { modulus, publicExponent }; openssl prints the
    // modulus as the INTEGER's content bytes and the exponent as a number.
    Bytes exponent;
    // std::stoul stops at the first character that is no digit, so "65537 (0x10001)" is read as
    // 65537. Inserting at the front gives big-endian order: 01 00 01.
    for (unsigned long e = std::stoul(After(text, "Exponent: ")); e != 0; e >>= 8)
      exponent.insert(exponent.begin(), e & 0xFF);
    if ((exponent[0] & 0x80) != 0) exponent.insert(exponent.begin(), 0x00);  // INTEGERs are signed
    // The comparison covers the whole encoded SEQUENCE, header included. PublicKey therefore has
    // to start after the BIT STRING's unused-bits octet.
    const Bytes key = der::Sequence({der::Integer(HexBlock(lines, "Modulus:")), der::Integer(exponent)});
    EXPECT_EQ(Bytes(c->PublicKey, c->PublicKey + c->PublicKeyLength), key);
  }
  // Depends on the exact heading the installed openssl prints. If it is not found, the expected
  // bytes are empty and the comparison fails.
  EXPECT_EQ(Bytes(c->Signature, c->Signature + c->SignatureLength), HexBlock(lines, "Signature Value:"));

  const bool constraints = text.find("X509v3 Basic Constraints:") != std::string::npos;
  const bool ca = text.find("CA:TRUE") != std::string::npos;
  // Kept as text because a path length of 0 is different from none at all: "0" sets
  // X509_EXT_PATH_LENGTH, an empty string does not, and PathLength is 0 in both cases.
  const std::string pathLength = After(text, "pathlen:");
  const bool usage = text.find("X509v3 Key Usage:") != std::string::npos;
  EXPECT_EQ(c->ExtensionFlags, (constraints ? X509_EXT_BASIC_CONSTRAINTS : 0u) |
                                   (pathLength.empty() ? 0u : X509_EXT_PATH_LENGTH) |
                                   (usage ? X509_EXT_KEY_USAGE : 0u));
  // A true flag is held as 0xFF, the DER octet for TRUE, and not as 1.
  EXPECT_EQ(c->IsCa, ca ? 0xFFu : 0u);
  EXPECT_EQ(c->PathLength, pathLength.empty() ? 0u : std::stoul(pathLength));
  // Searched as a substring because the line may go on with "critical" after the colon. The
  // extended key usage heading does not match, since another word stands between "X509v3" and
  // "Key".
  const auto usageAt = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("X509v3 Key Usage:") != std::string::npos;
  });
  // The usages are listed on the line after the heading.
  EXPECT_EQ(c->KeyUsage, usageAt != lines.end() ? KeyUsageBits(*(usageAt + 1)) : 0u);
}

TEST(PublishedCertificates, EveryOneParsesAndItsFieldsAreWhatOpensslPrints) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(CERTS)) files.push_back(entry.path());
  // Fixes the number of fixtures, so an empty or incomplete directory cannot pass unnoticed.
  ASSERT_EQ(files.size(), 8u) << CERTS;
  Arena arena;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes der = fixture::ReadFile(file);
    // Every certificate starts with an empty arena. The reset invalidates the record of the
    // previous round, which is not used again.
    ParseArenaReset(arena.get());
    const X509Certificate* c = ParseX509Certificate(arena.get(), der.data(), der.size());
    ASSERT_NE(c, nullptr);
    ExpectWhatOpensslPrints(c, file, "der");
    EXPECT_EQ(Dotted(c->TbsSignatureAlgorithm), AlgorithmOid("sha256WithRSAEncryption"));
    // The SEQUENCE header takes 4 bytes, the modulus 4 + 257 with its leading zero, and the
    // exponent 65537 takes 5, which makes 270.
    EXPECT_EQ(c->PublicKeyLength, 270u) << "RSA-2048";
    // Raw points at the input instead of a copy, so der must outlive every use of the record.
    EXPECT_EQ(c->Raw, der.data());
    EXPECT_EQ(c->EncodedLength, der.size());
    // The outer SEQUENCE header is 4 bytes long: a tag, 0x82 and two length octets, the form for
    // content of 256 to 65535 bytes.
    EXPECT_EQ(c->Tbs, der.data() + 4);
    // TBSCertificate ends where the signature AlgorithmIdentifier (15 bytes with its NULL)
    // and the BIT STRING's header (4 bytes) and unused-bits octet begin.
    EXPECT_EQ(c->Tbs + c->TbsLength, c->Signature - 1 - 4 - 15);
  }
}

// Each PEM certificate of a file, as the DER bytes its base64 carries.
std::vector<Bytes> PemCertificates(const fs::path& file) {
  std::vector<Bytes> out;
  // A file that cannot be opened gives an empty list, which the caller's check for exactly one
  // certificate reports.
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
  if (!bio) return out;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // Each successful call allocates three buffers that belong to the caller. They are freed for
  // every block, also for those that are not certificates, and the DER bytes are copied out first.
  while (PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
    if (std::string(name) == "CERTIFICATE") out.emplace_back(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return out;
}

// Gives a refusal a readable name for the comparison at the end of the bundle test. The switch has
// no default, so a compiler that warns about unhandled enumerators can point out a newly added
// status.
const char* RuleName(X509Status status) {
  switch (status) {
    case X509_OK:
      return "parses";
    case X509_ERR_TRUNCATED:
      return "truncated";
    case X509_ERR_LENGTH_FORM:
      return "length form";
    case X509_ERR_BOOLEAN:
      return "BOOLEAN not 0x00 or 0xFF";
    case X509_ERR_UNEXPECTED_ELEMENT:
      return "unexpected element";
    case X509_ERR_OID:
      return "object identifier";
    case X509_ERR_VERSION:
      return "version";
    case X509_ERR_SERIAL:
      return "serial longer than 20 bytes";
    case X509_ERR_NAME_ATTRIBUTES:
      return "more than 20 name attributes";
    case X509_ERR_TIME:
      return "validity time";
    case X509_ERR_EMPTY_BIT_STRING:
      return "empty BIT STRING";
    case X509_ERR_CRITICAL_FALSE:
      return "critical FALSE encoded";
    case X509_ERR_EXTENSIONS_VERSION:
      return "extensions outside version 3";
    case X509_ERR_SIGNATURE_UNUSED_BITS:
      return "signature with unused bits";
    case X509_ERR_ARENA:
      return "arena exhausted";
  }
  return "unknown";
}

TEST(CaBundle, EveryCertificateParsesButThoseNamedWithTheirRule) {
  // Debian 12's ca-certificates 20230311+deb12u1; a package update that adds a certificate
  // this parser refuses, or drops one named here, shows up as a difference below.
  const std::map<std::string, std::string> refused = {};
  // Collects refusals by file name instead of failing at the first one, so that a single run shows
  // all of them.
  std::map<std::string, std::string> seen;
  std::size_t parsed = 0;
  Arena arena;
  for (const auto& entry : fs::directory_iterator(CA_BUNDLE)) {
    const std::vector<Bytes> certificates = PemCertificates(entry.path());
    ASSERT_EQ(certificates.size(), 1u) << entry.path();
    const Bytes& der = certificates[0];
    ParseArenaReset(arena.get());
    X509Certificate* certificate = nullptr;
    // Called in place of ParseX509Certificate because the status tells which rule refused the
    // certificate, where a null pointer could not.
    const X509Status status = X509ReadCertificate(arena.get(), der.data(), der.size(), &certificate);
    if (status == X509_OK) {
      ++parsed;
      SCOPED_TRACE(entry.path().filename().string());
      EXPECT_EQ(certificate->EncodedLength, der.size());
      // openssl reads the PEM file itself, so its output does not depend on the decoding done by
      // PemCertificates.
      ExpectWhatOpensslPrints(certificate, entry.path(), "pem");
    } else {
      seen[entry.path().filename().string()] = RuleName(status);
    }
  }
  // An empty directory would leave both maps empty and equal; this check keeps that from passing.
  EXPECT_GT(parsed, 100u) << "the bundle is installed and readable";
  // Compares in both directions: an unexpected refusal fails, and so does an expected one that no
  // longer happens or now has another reason.
  EXPECT_EQ(seen, refused);
}

}  // namespace
}  // namespace auth
