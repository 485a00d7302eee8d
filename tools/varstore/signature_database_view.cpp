/*
 * Walks the signature lists of a key database value and builds a JSON form and an indented text
 * form side by side. Each list's sizes are checked against the bytes left before its entries are
 * read, and the list's type decides whether an entry is decoded as a certificate or shown as hex.
 * The walk ends at the first list whose sizes do not add up; the lists before it stay in the
 * result and the reason goes into the malformed field.
 */
#include "tools/varstore/signature_database_view.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <optional>

#include "platform/guids.h"
#include "platform/little_endian.h"
#include "tools/varstore/text.h"
#include "varstore/auth/signature_list.h"

namespace tool {
namespace {

// Hash types UEFI defines beside the ones the driver names.
constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
constexpr EFI_GUID EFI_CERT_SHA224_GUID = {
    0x0B6E5233, 0xA65C, 0x44C9, {0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD}};
constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};

// Selects how an entry is rendered: a certificate is parsed, while the other two kinds are shown
// as hex and differ in the JSON key, "hash" or "data".
enum class EntryKind : std::uint8_t { Certificate, Hash, Other };

struct SignatureType {
  const EFI_GUID* Guid;
  const char* Name;
  EntryKind Kind;
};

constexpr SignatureType SIGNATURE_TYPES[] = {
    {&EFI_CERT_X509_GUID, "x509", EntryKind::Certificate},
    {&EFI_CERT_SHA256_GUID, "sha256", EntryKind::Hash},
    {&EFI_CERT_SHA1_GUID, "sha1", EntryKind::Hash},
    {&EFI_CERT_SHA224_GUID, "sha224", EntryKind::Hash},
    {&EFI_CERT_SHA384_GUID, "sha384", EntryKind::Hash},
    {&EFI_CERT_SHA512_GUID, "sha512", EntryKind::Hash},
    {&EFI_CERT_RSA2048_GUID, "rsa2048", EntryKind::Other},
    {&EFI_CERT_RSA2048_SHA256_GUID, "rsa2048_sha256", EntryKind::Other},
    {&EFI_CERT_RSA2048_SHA1_GUID, "rsa2048_sha1", EntryKind::Other},
    {&EFI_CERT_X509_SHA256_GUID, "x509_sha256", EntryKind::Other},
    {&EFI_CERT_X509_SHA384_GUID, "x509_sha384", EntryKind::Other},
    {&EFI_CERT_X509_SHA512_GUID, "x509_sha512", EntryKind::Other},
    {&EFI_CERT_EXTERNAL_MANAGEMENT_GUID, "external_management", EntryKind::Other},
};

// Compares raw bytes, so the GUID may sit at an unaligned place in the value. Null means an
// unlisted type, which the reader shows as "unknown" with its data in hex.
const SignatureType* TypeOf(const std::uint8_t* guid) {
  for (const SignatureType& type : SIGNATURE_TYPES) {
    if (std::memcmp(guid, type.Guid, sizeof(EFI_GUID)) == 0) return &type;
  }
  return nullptr;
}

// The first value of the attribute in the name, as UTF-8; nothing when it has none.
std::optional<std::string> NameEntry(const X509_NAME* name, int nid) {
  // The search starts after the given position, so -1 includes the first entry of the name.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::nullopt;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  // OpenSSL allocated the UTF-8 buffer, so it must be released with OPENSSL_free, and not before
  // the text has been copied out of it.
  OPENSSL_free(utf8);
  return text;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest failure gives an empty string, which then appears as the fingerprint.
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "";
  return HexLower(digest, length);
}

Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The DER must be one certificate and nothing after it.
void CertificateEntry(const std::uint8_t* der, std::size_t size, Json& entry, std::string& text) {
  // d2i_X509 advances the pointer it is given past what it parsed. A separate cursor keeps der at
  // the start for the length comparison and the fingerprint.
  const unsigned char* cursor = der;
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &cursor, static_cast<long>(size)), X509_free);
  if (cert == nullptr || cursor != der + size) {
    entry.Set("malformed", "not one DER X.509 certificate");
    text += "      (not one DER X.509 certificate)\n";
    return;
  }
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  const auto cn = NameEntry(subject, NID_commonName);
  const auto o = NameEntry(subject, NID_organizationName);
  // The hash covers the stored DER bytes themselves, not a re-encoding of the parsed certificate.
  const std::string fingerprint = Sha256Hex(der, size);
  entry.Set("subject_cn", OrNull(cn));
  entry.Set("subject_o", OrNull(o));
  entry.Set("sha256", fingerprint);
  text += "      CN=" + cn.value_or("-") + ", O=" + o.value_or("-") + "\n      sha256 " + fingerprint + "\n";
}

std::string Offset(std::size_t at) { return "offset " + std::to_string(at); }

}  // namespace

SignatureDatabaseView SignatureDatabaseRead(const std::vector<std::uint8_t>& value) {
  SignatureDatabaseView view;
  view.lists = Json::MakeArray();
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t left = value.size() - at;
    if (left < SIGNATURE_LIST_HEADER_SIZE) {
      view.malformed = Offset(at) + ": " + std::to_string(left) + " bytes, too few for a signature list header";
      break;
    }
    const std::uint8_t* list = value.data() + at;
    const std::uint32_t listSize = LoadLe32(list + SIGNATURE_LIST_SIZE_OFFSET);
    const std::uint32_t headerSize = LoadLe32(list + SIGNATURE_LIST_HEADER_SIZE_OFFSET);
    const std::uint32_t signatureSize = LoadLe32(list + SIGNATURE_LIST_SIGNATURE_SIZE_OFFSET);
    // Added in 64 bits, because a header size near the 32-bit limit would wrap to a small number
    // and pass the next test.
    const std::uint64_t fixed = std::uint64_t{SIGNATURE_LIST_HEADER_SIZE} + headerSize;
    // The lower bound keeps listSize - fixed from going negative and makes each accepted list at
    // least a header long, so the loop always moves on. The upper bound keeps the entries inside
    // the value.
    if (listSize < fixed || listSize > left) {
      view.malformed = Offset(at) + ": SignatureListSize " + std::to_string(listSize) + " does not fit";
      break;
    }
    // The owner test comes first and also rules out a size of 0, which the remainder could not
    // divide by. With a 28-byte list header, no type header, a list size of 76 and a signature
    // size of 48, (76 - 28) / 48 gives one whole entry.
    if (signatureSize < SIGNATURE_OWNER_SIZE || (listSize - fixed) % signatureSize != 0) {
      view.malformed = Offset(at) + ": SignatureSize " + std::to_string(signatureSize) +
                       " does not divide the list into whole entries";
      break;
    }
    const SignatureType* type = TypeOf(list + SIGNATURE_LIST_TYPE_OFFSET);
    const std::string typeGuid = GuidToText(list + SIGNATURE_LIST_TYPE_OFFSET);
    const std::string typeName = type != nullptr ? type->Name : "unknown";
    const EntryKind kind = type != nullptr ? type->Kind : EntryKind::Other;
    Json entries = Json::MakeArray();
    const std::size_t count = (listSize - fixed) / signatureSize;
    view.text += "  " + typeName + " list, " + std::to_string(count) + (count == 1 ? " entry\n" : " entries\n");
    for (std::size_t i = 0; i < count; ++i) {
      // Entries follow both the fixed list header and the type's own header, which is skipped
      // unread. Each starts with its owner GUID, and the data takes the rest.
      const std::uint8_t* signature = list + fixed + i * signatureSize;
      const std::uint8_t* data = signature + SIGNATURE_OWNER_SIZE;
      const std::size_t dataSize = signatureSize - SIGNATURE_OWNER_SIZE;
      Json entry(Json::Object{{"owner", GuidToText(signature)}});
      view.text += "    owner " + GuidToText(signature) + "\n";
      if (kind == EntryKind::Certificate) {
        CertificateEntry(data, dataSize, entry, view.text);
      } else {
        const std::string hex = HexLower(data, dataSize);
        entry.Set(kind == EntryKind::Hash ? "hash" : "data", hex);
        view.text += "      " + hex + "\n";
      }
      entries.Push(std::move(entry));
    }
    // Added only after the whole list has been read, so a list with bad sizes leaves no partial
    // item behind.
    view.lists.Push(Json(Json::Object{{"type", typeName}, {"type_guid", typeGuid}, {"entries", std::move(entries)}}));
    at += listSize;
  }
  return view;
}

}  // namespace tool
